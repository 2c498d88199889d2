// An EWrapper that hands every callback to a sink as sink(tag, arguments...), made from the
// one list of callbacks: a recorder, a printer or a fuzz toucher is then one generic
// function over the arguments instead of 38 overrides that drift apart. The tag
// (tws::callbacks::<name>) carries the callback's name and its arguments' names; a sink
// that treats a callback apart tests the tag's type.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "tws/messages/ewrapper.h"

namespace tws {

namespace callbacks {
namespace detail {

// The names in a stringized list "(a, b, c)"; none in "()".
constexpr std::size_t count_names(std::string_view list) {
  std::size_t commas = 0;
  bool any = false;
  for (char c : list) {
    if (c == ',') ++commas;
    if (c != '(' && c != ')' && c != ' ') any = true;
  }
  return any ? commas + 1 : 0;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> split_names(std::string_view list) {
  std::array<std::string_view, N> out{};
  std::size_t i = 0;
  std::size_t pos = 0;
  while (i < N) {
    while (pos < list.size() && (list[pos] == '(' || list[pos] == ' ' || list[pos] == ',')) ++pos;
    std::size_t end = pos;
    while (end < list.size() && list[end] != ',' && list[end] != ')' && list[end] != ' ') ++end;
    out[i++] = list.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

}  // namespace detail

// One tag per callback, named as the callback.
#define TWS_CALLBACK_TAG(cb, message, record, delivery, parameters, names, values)         \
  struct cb {                                                                              \
    static constexpr std::string_view name = #cb;                                          \
    static constexpr auto args = detail::split_names<detail::count_names(#names)>(#names); \
  };
TWS_CALLBACKS(TWS_CALLBACK_TAG)
#undef TWS_CALLBACK_TAG

}  // namespace callbacks

namespace messages {

template <class Sink>
class ForwardingWrapper : public EWrapper {
 public:
  explicit ForwardingWrapper(Sink& sink) : sink_(sink) {}

#define TWS_FORWARD(cb, message, record, delivery, parameters, names, values) \
  void cb parameters override {                                               \
    to_sink<callbacks::cb>() names;                                           \
  }
  TWS_CALLBACKS(TWS_FORWARD)
#undef TWS_FORWARD

 private:
  // Returns the call that passes its arguments on with the tag in front; the list's
  // names then need no splicing into an argument list that may be empty.
  template <class Tag>
  auto to_sink() {
    return [this](const auto&... args) {
      static_assert(Tag::args.size() == sizeof...(args), "a name for every argument");
      sink_(Tag{}, args...);
    };
  }

  Sink& sink_;
};

}  // namespace messages
}  // namespace tws
