// The lenient HTML reader. One pass over the page bytes with a cursor; elements are read by
// two mutually recursive routines (readElement for a start tag, readChildren for what follows
// it), each holding one frame of the shadow stack, so an open element costs two levels of the
// nesting limit. Texts that need no change are views into the page; only changed bytes
// (normalised line ends, replaced references, lower-cased tags, normalised attribute values)
// are copied into the tree's arena.
//
// The reader never fails on malformed markup: every byte sequence gives a tree. Problems it
// recovers from are not recorded, since nothing would ever show them.
#include "page/html/html_reader.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "page/html/entities.hpp"
#include "support/ascii.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

// Byte classes, one table lookup per byte in the short scans (names, white space).
enum : std::uint8_t {
  kSpace = 1,          // space, tab, CR, LF: white-space runs and white space in tags
  kNameStart = 2,      // ASCII letters, "_", ":", 0x80-0xFF
  kNameChar = 4,       // name start characters plus digits, "-" and "."
  kUpper = 8,          // ASCII upper-case letters
  kUnquotedStop = 16,  // ends an unquoted attribute value; "&" starts a reference in it
};

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    bool upper = c >= 'A' && c <= 'Z';
    bool letter = upper || (c >= 'a' && c <= 'z');
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      bits |= kSpace;
    }
    if (letter || c == '_' || c == ':' || c >= 0x80) {
      bits |= kNameStart | kNameChar;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      bits |= kNameChar;
    }
    if (upper) {
      bits |= kUpper;
    }
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '\0':
    case '"':
    case '\'':
    case '`':
    case '=':
    case '<':
    case '>':
    case '&': bits |= kUnquotedStop; break;
    default: break;
    }
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

inline bool is(char c, std::uint8_t bits) noexcept {
  return (kClass[static_cast<unsigned char>(c)] & bits) != 0;
}

// Character data and attribute values make up most of a page, so their scans look at 16
// bytes at a time where the machine allows.

// The first byte in [from, to) that is `a`, `b` or `c`; `to` when there is none.
const char* findAny(const char* from, const char* to, char a, char b, char c) noexcept {
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  const __m128i want_c = _mm_set1_epi8(c);
  while (to - from >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, want_a), _mm_cmpeq_epi8(bytes, want_b)),
                     _mm_cmpeq_epi8(bytes, want_c));
    if (int mask = _mm_movemask_epi8(hits); mask != 0) {
      return from + __builtin_ctz(static_cast<unsigned>(mask));
    }
    from += 16;
  }
#endif
  while (from < to && *from != a && *from != b && *from != c) {
    ++from;
  }
  return from;
}

// True when [from, to) holds no reference, no tab or line end and no two spaces in a row:
// white-space normalisation would then change nothing but a trailing space.
bool isPlainValue(const char* from, const char* to) noexcept {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i space = _mm_set1_epi8(' ');
  while (to - from >= 17) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, tab)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                     _mm_and_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(next, space))));
    if (_mm_movemask_epi8(hits) != 0) {
      return false;
    }
    from += 16;
  }
#endif
  for (; from < to; ++from) {
    char c = *from;
    if (c == '&' || c == '\t' || c == '\n' || c == '\r' ||
        (c == ' ' && from + 1 < to && from[1] == ' ')) {
      return false;
    }
  }
  return true;
}

// Tags that the nesting rules single out; every other tag is Other.
enum class Tag : std::uint8_t {
  Other,
  Dd,
  Dt,
  Li,
  Input,
  Option,
  P,
  Optgroup,
  Td,
  Th,
  Tr,
  Tfoot,
  Thead,
  // The void tags, from here to the end.
  Area,
  Base,
  Basefont,
  Br,
  Col,
  Frame,
  Hr,
  Img,
  Isindex,
  Link,
  Meta,
  Param,
  Source,
  Wbr,
};

// A set of tags, one bit per Tag.
using TagMask = std::uint32_t;

constexpr TagMask bit(Tag tag) {
  return TagMask{1} << static_cast<unsigned>(tag);
}

// The start tags that end an open element of the given tag.
constexpr TagMask endedBy(Tag open) {
  switch (open) {
  case Tag::Dd:
  case Tag::Dt:
  case Tag::Li:
    return bit(Tag::Dd) | bit(Tag::Dt) | bit(Tag::Input) | bit(Tag::Li) | bit(Tag::Option);
  case Tag::Input:
  case Tag::Option:
  case Tag::P:
    return bit(Tag::Dd) | bit(Tag::Dt) | bit(Tag::Input) | bit(Tag::Li) | bit(Tag::Option) |
           bit(Tag::P);
  case Tag::Optgroup: return bit(Tag::Optgroup) | bit(Tag::Option);
  case Tag::Td:
  case Tag::Th:
    return bit(Tag::Td) | bit(Tag::Tfoot) | bit(Tag::Th) | bit(Tag::Thead) | bit(Tag::Tr);
  case Tag::Tr: return bit(Tag::Tr);
  default: return 0;
  }
}

constexpr bool isVoid(Tag tag) {
  return tag >= Tag::Area;
}

struct NamedTag {
  std::string_view name;
  Tag id;
};

// Every tag but Other, in the order of the enum.
constexpr NamedTag kNamedTags[] = {
    {"dd", Tag::Dd},
    {"dt", Tag::Dt},
    {"li", Tag::Li},
    {"input", Tag::Input},
    {"option", Tag::Option},
    {"p", Tag::P},
    {"optgroup", Tag::Optgroup},
    {"td", Tag::Td},
    {"th", Tag::Th},
    {"tr", Tag::Tr},
    {"tfoot", Tag::Tfoot},
    {"thead", Tag::Thead},
    {"area", Tag::Area},
    {"base", Tag::Base},
    {"basefont", Tag::Basefont},
    {"br", Tag::Br},
    {"col", Tag::Col},
    {"frame", Tag::Frame},
    {"hr", Tag::Hr},
    {"img", Tag::Img},
    {"isindex", Tag::Isindex},
    {"link", Tag::Link},
    {"meta", Tag::Meta},
    {"param", Tag::Param},
    {"source", Tag::Source},
    {"wbr", Tag::Wbr},
};
constexpr std::size_t kLongestNamedTag = 8;

// What the tables above rely on, checked whenever the reader is built: the enum is listed
// here in its own order, so the tag count is known; every tag has a bit in a mask; no name is
// longer than the quick length check.
constexpr bool namesFollowTheEnum() {
  for (std::size_t i = 0; i < std::size(kNamedTags); ++i) {
    if (static_cast<std::size_t>(kNamedTags[i].id) != i + 1) {
      return false;
    }
  }
  return true;
}
constexpr std::size_t longestName() {
  std::size_t longest = 0;
  for (const NamedTag& tag : kNamedTags) {
    longest = std::max(longest, tag.name.size());
  }
  return longest;
}
constexpr std::size_t kTagCount = std::size(kNamedTags) + 1;  // Other has no name
static_assert(namesFollowTheEnum(), "kNamedTags lists every tag after Other in enum order");
static_assert(kTagCount <= sizeof(TagMask) * CHAR_BIT, "a TagMask has a bit for every tag");
static_assert(longestName() == kLongestNamedTag, "kLongestNamedTag is the longest name");

// `tag` is already in lower case.
Tag identify(std::string_view tag) noexcept {
  if (tag.size() <= kLongestNamedTag) {
    for (const NamedTag& named : kNamedTags) {
      if (named.name == tag) {
        return named.id;
      }
    }
  }
  return Tag::Other;
}

// One byte strings for every ASCII value, so a reference to an ASCII character needs no copy.
constexpr std::array<char, 128> kAscii = [] {
  std::array<char, 128> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i);
  }
  return bytes;
}();

std::string_view asciiByte(char c) {
  return {&kAscii[static_cast<unsigned char>(c)], 1};
}

// Largest value a numeric reference keeps; digits beyond it cannot raise it any further.
constexpr std::uint32_t kMaxReference = 0x7FFFFFFF;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct StartName {
  std::string_view tag;  // lower case
  Tag id = Tag::Other;
  const char* end = nullptr;  // first byte after the name
};

struct Open {
  std::string_view tag;  // lower case
  Tag id;
};

// True when `written` is `tag` (lower case) without regard to ASCII case.
bool sameName(std::string_view written, std::string_view tag) noexcept {
  if (written.size() != tag.size()) {
    return false;
  }
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (support::asciiLower(written[i]) != tag[i]) {
      return false;
    }
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view page) : p_(page.data()), end_(page.data() + page.size()) {}

  Tree read() {
    // Real pages hold about one node per 80 bytes; finish() trims what is left over.
    builder_.reserve(left() / 64 + 8);
    readChildren(nullptr);
    return builder_.finish();
  }

 private:
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  bool startsWith(std::string_view text) const noexcept {
    return left() >= text.size() && std::memcmp(p_, text.data(), text.size()) == 0;
  }
  // Skips white space (space, tab, CR, LF); true when there was any.
  bool skipSpace() noexcept {
    const char* start = p_;
    while (p_ < end_ && is(*p_, kSpace)) {
      ++p_;
    }
    return p_ != start;
  }
  // The end of the name whose first character is at `from`.
  const char* nameEnd(const char* from) const noexcept {
    ++from;
    while (from < end_ && is(*from, kNameChar)) {
      ++from;
    }
    return from;
  }

  void readChildren(const Open* open);
  void readElement(const StartName& name);
  bool readAttributes(std::uint32_t index);
  void skipEndTags(const Open& open);
  const StartName& startName();
  std::string_view lowered(std::string_view name);
  std::string_view readEndTag();

  void readCharData();
  void readSpaceRun();
  void readReferenceInText();
  void readMarkupDeclaration();
  std::string_view readSection(std::size_t opener, std::string_view closer);
  void addSection(NodeKind kind, std::string_view bytes);
  void addText(NodeKind kind, const char* from, const char* to, bool has_cr);
  std::string_view readReference(bool in_value, char* buffer);
  std::string_view readNumericReference(char* buffer);
  std::string_view readNamedReference(const char* amp, bool in_value);
  std::string_view readQuotedValue();
  std::string_view readUnquotedValue();

  const char* p_;
  const char* end_;
  TreeBuilder builder_;
  AttrTableBuilder attrs_;
  std::string scratch_;
  // The start tag looked at last: an implied end leaves it unread, and the enclosing element
  // looks at it again.
  StartName pending_;
  const char* pending_at_ = nullptr;
  // Lower-cased tags by a hash of their bytes, so a page written in upper case stores each
  // tag about once.
  std::array<std::string_view, 256> lowered_{};
};

// Reads the items after a start tag (or the whole page, when `open` is null) until something
// ends the element. The top level ends only with the page and drops every end tag.
void Reader::readChildren(const Open* open) {
  support::Frame frame{"readChildren"};
  while (p_ < end_) {
    char c = *p_;
    if (c == '<') {
      // The page was cut at its first NUL, so the NUL stand-in never matches a real byte.
      char next = p_ + 1 < end_ ? p_[1] : '\0';
      if (is(next, kNameStart)) {
        const StartName& name = startName();
        if (open != nullptr && (endedBy(open->id) & bit(name.id)) != 0) {
          return;
        }
        readElement(name);
      } else if (next == '/') {
        std::string_view name = readEndTag();
        if (open != nullptr) {
          if (!sameName(name, open->tag)) {
            skipEndTags(*open);
          }
          return;
        }
      } else if (next == '!') {
        readMarkupDeclaration();
      } else if (next == '?') {
        readSection(2, "?>");  // a processing instruction leaves nothing
      } else {
        builder_.addLeaf(NodeKind::Text, {p_, 1});
        ++p_;
      }
    } else if (c == '&') {
      readReferenceInText();
    } else if (is(c, kSpace)) {
      readSpaceRun();
    } else {
      readCharData();
    }
  }
}

void Reader::readElement(const StartName& name) {
  support::Frame frame{"readElement"};
  Open open{name.tag, name.id};
  p_ = name.end;
  std::uint32_t index = builder_.openElement(open.tag);
  bool self_closed = readAttributes(index);
  if (self_closed) {
    // "/>" ends any element at once.
  } else if (isVoid(open.id)) {
    // A void element takes its own end tag only when it comes right away.
    if (left() > 2 && p_[0] == '<' && p_[1] == '/' && is(p_[2], kNameStart)) {
      const char* name_end = nameEnd(p_ + 2);
      if (sameName({p_ + 2, static_cast<std::size_t>(name_end - (p_ + 2))}, open.tag)) {
        readEndTag();
      }
    }
  } else {
    readChildren(&open);
  }
  builder_.closeElement(index);
}

// Reads the attributes after the tag name, up to and including ">" or "/>", or up to the first
// byte that does not fit a start tag (left for the content). True for "/>".
bool Reader::readAttributes(std::uint32_t index) {
  skipSpace();
  bool first = true;
  bool self_closed = false;
  while (p_ < end_) {
    char c = *p_;
    if (c == '>') {
      ++p_;
      break;
    }
    if (c == '/') {
      ++p_;
      if (p_ < end_ && *p_ == '>') {
        ++p_;
        self_closed = true;
      }
      break;
    }
    if (!is(c, kNameStart)) {
      // Right after the tag name this leaves the element without a table; after an
      // attribute it adds one with the empty name.
      if (!first) {
        attrs_.store({}, {});
      }
      break;
    }
    if (first) {
      attrs_.clear();
      first = false;
    }
    const char* name_start = p_;
    p_ = nameEnd(p_);
    std::string_view name(name_start, static_cast<std::size_t>(p_ - name_start));
    bool spaced = skipSpace();
    if (p_ < end_ && *p_ == '=') {
      ++p_;
      skipSpace();
      if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
        attrs_.store(name, readQuotedValue());
      } else {
        const char* value_start = p_;
        attrs_.store(name, readUnquotedValue());
        if (p_ == value_start) {
          break;  // "=" without a value: the tag ends here
        }
      }
      skipSpace();
      continue;
    }
    attrs_.store(name, {});
    if (!spaced && p_ < end_ && *p_ != '>') {
      break;  // a bare name glued to something else: the rest is content
    }
  }
  if (!first) {
    builder_.setAttrs(index, attrs_.sorted());
  }
  return self_closed;
}

// After an end tag that names another element: skips end tags and white space up to this
// element's own end tag (consumed) or anything else (left unread).
void Reader::skipEndTags(const Open& open) {
  while (p_ < end_) {
    if (skipSpace()) {
      continue;
    }
    if (*p_ != '<' || left() < 2 || p_[1] != '/') {
      return;
    }
    if (sameName(readEndTag(), open.tag)) {
      return;
    }
  }
}

const StartName& Reader::startName() {
  if (pending_at_ == p_) {
    return pending_;
  }
  const char* name_start = p_ + 1;
  const char* name_end = nameEnd(name_start);
  std::string_view name(name_start, static_cast<std::size_t>(name_end - name_start));
  bool upper = false;
  for (char c : name) {
    upper |= is(c, kUpper);
  }
  pending_.tag = upper ? lowered(name) : name;
  pending_.id = identify(pending_.tag);
  pending_.end = name_end;
  pending_at_ = p_;
  return pending_;
}

std::string_view Reader::lowered(std::string_view name) {
  scratch_.assign(name);
  std::uint32_t hash = 2166136261U;
  for (char& c : scratch_) {
    c = support::asciiLower(c);
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  std::string_view& cached = lowered_[hash & (lowered_.size() - 1)];
  if (cached != scratch_) {
    cached = builder_.arena().copy(scratch_);
  }
  return cached;
}

// Consumes an end tag at "</": the name, white space and ">" when they are there. Returns the
// name as written, empty when none follows "</".
std::string_view Reader::readEndTag() {
  p_ += 2;
  const char* name_start = p_;
  if (p_ < end_ && is(*p_, kNameStart)) {
    p_ = nameEnd(p_);
  }
  std::string_view name(name_start, static_cast<std::size_t>(p_ - name_start));
  skipSpace();
  if (p_ < end_ && *p_ == '>') {
    ++p_;
  }
  return name;
}

void Reader::readCharData() {
  const char* start = p_;
  bool has_cr = false;
  for (;;) {
    p_ = findAny(p_, end_, '<', '&', '\r');
    if (p_ == end_ || *p_ != '\r') {
      break;
    }
    has_cr = true;
    ++p_;
  }
  addText(NodeKind::Text, start, p_, has_cr);
}

void Reader::readSpaceRun() {
  const char* start = p_;
  bool has_cr = false;
  while (p_ < end_ && is(*p_, kSpace)) {
    has_cr |= *p_ == '\r';
    ++p_;
  }
  addText(NodeKind::Text, start, p_, has_cr);
}

// Adds a leaf for the bytes [from, to) with every line end (CR LF, CR, LF) turned into LF.
void Reader::addText(NodeKind kind, const char* from, const char* to, bool has_cr) {
  if (!has_cr) {
    builder_.addLeaf(kind, {from, static_cast<std::size_t>(to - from)});
    return;
  }
  // A run that opens with the only CR LF (an indented line of a CR LF page) is its own tail.
  if (to - from >= 2 && from[0] == '\r' && from[1] == '\n' &&
      std::memchr(from + 1, '\r', static_cast<std::size_t>(to - from - 1)) == nullptr) {
    builder_.addLeaf(kind, {from + 1, static_cast<std::size_t>(to - from - 1)});
    return;
  }
  scratch_.clear();
  for (const char* at = from; at < to;) {
    const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(to - at));
    const char* stop = cr != nullptr ? static_cast<const char*>(cr) : to;
    scratch_.append(at, static_cast<std::size_t>(stop - at));
    if (stop == to) {
      break;
    }
    scratch_ += '\n';
    at = stop + 1;
    if (at < to && *at == '\n') {
      ++at;
    }
  }
  builder_.addLeaf(kind, builder_.arena().copy(scratch_));
}

void Reader::readReferenceInText() {
  char buffer[8];
  std::string_view bytes = readReference(false, buffer);
  if (bytes.empty()) {
    return;  // a name the table does not know
  }
  if (bytes.data() == buffer) {
    bytes = builder_.arena().copy(bytes);
  }
  builder_.addLeaf(NodeKind::Text, bytes);
}

// Reads the reference at "&" and returns what it stands for: a view into static storage, the
// page or `buffer` (at least 6 bytes). A named reference ended by ";" other than the five
// (lt, gt, amp, apos, quot) gives, in text, the table's characters, or nothing for a name the
// table does not know; in attribute values it gives the bare name, without "&" and ";", known
// or not ("&copy; 2024" reads "copy 2024").
std::string_view Reader::readReference(bool in_value, char* buffer) {
  const char* amp = p_;
  ++p_;
  if (p_ < end_ && *p_ == '#') {
    ++p_;
    return readNumericReference(buffer);
  }
  if (p_ < end_ && is(*p_, kNameStart)) {
    return readNamedReference(amp, in_value);
  }
  if (p_ < end_ && *p_ == ';') {
    ++p_;
  }
  return {amp, 1};
}

// After "&#": decimal digits, or "x" and hexadecimal ones, and an optional ";".
std::string_view Reader::readNumericReference(char* buffer) {
  // Digits past the largest value only keep it beyond; no overflow however many come.
  std::uint64_t value = 0;
  if (p_ < end_ && *p_ == 'x') {
    ++p_;
    for (int digit; p_ < end_ && (digit = support::hexDigitValue(*p_)) >= 0; ++p_) {
      value = std::min<std::uint64_t>(value * 16 + static_cast<unsigned>(digit),
                                      std::uint64_t{kMaxReference} + 1);
    }
  } else {
    for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(*p_ - '0'),
                                      std::uint64_t{kMaxReference} + 1);
    }
  }
  if (p_ < end_ && *p_ == ';') {
    ++p_;
  }
  if (value > kMaxReference) {
    return kReplacement;
  }
  if (value < 0x80) {
    return asciiByte(static_cast<char>(value));
  }
  return {buffer, encodeUtf8(static_cast<std::uint32_t>(value), buffer)};
}

// At the name after "&" (`amp`): without a ";" after it, the reference stays as written.
std::string_view Reader::readNamedReference(const char* amp, bool in_value) {
  const char* name_start = p_;
  p_ = nameEnd(p_);
  std::string_view name(name_start, static_cast<std::size_t>(p_ - name_start));
  if (p_ == end_ || *p_ != ';') {
    return {amp, static_cast<std::size_t>(p_ - amp)};
  }
  ++p_;
  switch (name.size()) {
  case 2:
    if (name == "lt")
      return asciiByte('<');
    if (name == "gt")
      return asciiByte('>');
    break;
  case 3:
    if (name == "amp")
      return asciiByte('&');
    break;
  case 4:
    if (name == "apos")
      return asciiByte('\'');
    if (name == "quot")
      return asciiByte('"');
    break;
  default: break;
  }
  return in_value ? name : lookupNamedReference(name);
}

// At the opening quote: the value up to the same quote again (or the end of the page), with
// each run of white space made one space before whatever follows it, and dropped at the end.
std::string_view Reader::readQuotedValue() {
  char quote = *p_++;
  const char* start = p_;
  const void* found = std::memchr(p_, quote, left());
  const char* close = found != nullptr ? static_cast<const char*>(found) : end_;
  // Most values hold no reference and single spaces only: they stay views into the page.
  if (isPlainValue(start, close)) {
    const char* value_end = close;
    if (value_end > start && value_end[-1] == ' ') {
      --value_end;  // white space before the closing quote is dropped
    }
    p_ = close < end_ ? close + 1 : end_;
    return {start, static_cast<std::size_t>(value_end - start)};
  }
  scratch_.clear();
  bool space_pending = false;
  while (p_ < close) {
    char c = *p_;
    if (is(c, kSpace)) {
      space_pending = true;
      ++p_;
      continue;
    }
    if (space_pending) {
      scratch_ += ' ';
      space_pending = false;
    }
    if (c == '&') {
      char buffer[8];
      scratch_ += readReference(true, buffer);
    } else {
      const char* run = p_;
      while (p_ < close && *p_ != '&' && !is(*p_, kSpace)) {
        ++p_;
      }
      scratch_.append(run, static_cast<std::size_t>(p_ - run));
    }
  }
  p_ = close < end_ ? close + 1 : end_;
  return builder_.arena().copy(scratch_);
}

// The value up to the first byte that ends an unquoted value; may be empty.
std::string_view Reader::readUnquotedValue() {
  const char* start = p_;
  while (p_ < end_ && !is(*p_, kUnquotedStop)) {
    ++p_;
  }
  if (p_ == end_ || *p_ != '&') {
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  scratch_.assign(start, static_cast<std::size_t>(p_ - start));
  while (p_ < end_) {
    if (*p_ == '&') {
      char buffer[8];
      scratch_ += readReference(true, buffer);
      continue;
    }
    const char* run = p_;
    while (p_ < end_ && !is(*p_, kUnquotedStop)) {
      ++p_;
    }
    scratch_.append(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_ || *p_ != '&') {
      break;
    }
  }
  return builder_.arena().copy(scratch_);
}

// At "<!": a comment, a CDATA section or a declaration.
void Reader::readMarkupDeclaration() {
  if (startsWith("<!--")) {
    addSection(NodeKind::Comment, readSection(4, "-->"));
    return;
  }
  if (startsWith("<![CDATA[")) {
    addSection(NodeKind::Cdata, readSection(9, "]]>"));
    return;
  }
  // A declaration ends at the first ">" that closes no "<" opened inside it.
  std::size_t open_brackets = 0;
  for (p_ += 2; p_ < end_; ++p_) {
    if (*p_ == '<') {
      ++open_brackets;
    } else if (*p_ == '>') {
      if (open_brackets == 0) {
        ++p_;
        return;
      }
      --open_brackets;
    }
  }
}

// Skips the `opener` bytes and returns the bytes up to `closer`, consuming it too; an
// unclosed section takes the rest of the page.
std::string_view Reader::readSection(std::size_t opener, std::string_view closer) {
  p_ += opener;
  std::string_view rest(p_, left());
  std::size_t found = rest.find(closer);
  if (found == std::string_view::npos) {
    p_ = end_;
    return rest;
  }
  p_ += found + closer.size();
  return rest.substr(0, found);
}

void Reader::addSection(NodeKind kind, std::string_view bytes) {
  const char* from = bytes.data();
  const char* to = from + bytes.size();
  addText(kind, from, to, std::memchr(from, '\r', bytes.size()) != nullptr);
}

}  // namespace

Tree readHtml(std::string_view page) {
  support::Frame frame{"readHtml"};
  if (page.empty()) {
    return Reader(page).read();
  }
  if (page.size() >= 3 && std::memcmp(page.data(), "\xEF\xBB\xBF", 3) == 0) {
    page.remove_prefix(3);
  }
  // Nothing after the first NUL byte is read.
  if (const void* nul = std::memchr(page.data(), '\0', page.size())) {
    page = page.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - page.data()));
  }
  return Reader(page).read();
}

}  // namespace page
