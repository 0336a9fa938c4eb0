#include "page/http/faults.hpp"

namespace page {

namespace {

constexpr bool listedInOrder() {
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    if (static_cast<std::size_t>(kFaults[i].fault) != i) {
      return false;
    }
  }
  return true;
}
static_assert(listedInOrder(), "kFaults is indexed by Fault");

}  // namespace

std::string faultMessage(Fault fault, std::string_view detail) {
  const FaultEntry& entry = kFaults[static_cast<std::size_t>(fault)];
  std::string message(entry.text);
  switch (entry.shape) {
  case FaultShape::Whole: break;
  case FaultShape::Detail: message += detail; break;
  case FaultShape::Quoted:
    message += ", `";
    message += detail;
    message += '`';
    break;
  }
  return message;
}

void raise(Fault fault, std::string_view detail) {
  throw support::Failure(kFaults[static_cast<std::size_t>(fault)].kind,
                         faultMessage(fault, detail));
}

}  // namespace page
