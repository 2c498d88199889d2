// The field-visitor protocol every list in tws/fields follows. A list is a template
//   template <class F> void <message>_fields(F& f, <Message>& m, int server_version);
// that names each field of one message once, in wire order (without the message id,
// which the caller writes or has already read). wire::Writer walks it to encode and
// wire::Reader walks it to decode, so the client and the simulator cannot drift apart.
//
// What a list may call on `f` (both Writer and Reader provide all of them):
//   f(x)             one field; x is int, long, long long, double, bool, std::string or
//                    Decimal. Writer sends x; Reader stores the field into x (empty text
//                    reads as 0 / false / unset decimal).
//   f.max(x)         a number sent empty when it holds the unset marker (INT_MAX,
//                    DBL_MAX, LLONG_MAX); Reader turns an empty field back into the marker.
//   f.max_text(x)    a double sent as its number even when it holds DBL_MAX (the unset
//                    text 1.7976931348623157e+308), where TWS could read empty as 0;
//                    Reader reads that text, or an empty field, as DBL_MAX.
//   f.skip()         a field this side leaves empty and the other ignores.
//   f.list(v, each)  a counted list: the count, then each(element) per element. Reader
//                    resizes v first, so each() fills elements in place.
//   f.present(opt)   a 0/1 flag field followed (when 1) by a group; returns the flag.
//                    Reader emplaces or resets the optional.
//   f.tag_values(v)  an option list as one "tag=value;tag=value;" text field.
//   f.joined(a, b)   one "a b" text field that the record keeps as two fields.
//   F::kReading      true for Reader; lists use it only where the directions differ.
//   f.fail(text)     the record cannot be encoded/decoded (Writer throws
//                    std::invalid_argument, Reader DecodeError).
// Conditions use plain C++: `if (server_version >= MIN_SERVER_VER_X) f(m.x);` for
// version-dependent fields, and `if (!m.hedgeType.empty()) f(m.hedgeParam);` for fields
// that depend on an earlier field (already read when the Reader gets there).
// A message struct's default member values are what the client sends (e.g. the version
// field). The lists are stable; fields are added only behind server-version tests.
#pragma once

#include <cctype>
#include <string_view>

namespace tws::fields {

inline bool is_bag(std::string_view sec_type) {
  return sec_type.size() == 3 && std::toupper(static_cast<unsigned char>(sec_type[0])) == 'B' &&
         std::toupper(static_cast<unsigned char>(sec_type[1])) == 'A' &&
         std::toupper(static_cast<unsigned char>(sec_type[2])) == 'G';
}

}  // namespace tws::fields
