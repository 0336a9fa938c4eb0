#pragma once
// Every printed form: quoted text, the record, list and Entry forms, and the markup form of
// a document node. Each appends to a caller's buffer, so one buffer can be reused.

#include <span>
#include <string>
#include <string_view>

#include "page/tree/node.hpp"
#include "scrap/records.hpp"

namespace scrap {

// A double quote, the bytes with control bytes, quotes and backslash escaped, a double quote.
void appendQuoted(std::string& out, std::string_view value);
// (name: "...", html_tag: "...", html_context_tag: "...", contains_string: "...", attrs: "...",
// content: "...")
void appendRecord(std::string& out, const Descriptor& rule);
// @[record, record, ...]
void appendList(std::string& out, std::span<const Descriptor> rules);
// (desc: @[...])
void appendEntry(std::string& out, const Entry& entry);
// The markup form: nested elements indented by two spaces, text escaped, no trailing LF.
void appendMarkup(std::string& out, const page::Node& node);

std::string quoted(std::string_view value);
std::string recordForm(const Descriptor& rule);
std::string entryForm(const Entry& entry);
std::string markupForm(const page::Node& node);

}  // namespace scrap
