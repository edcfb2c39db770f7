// Binding a typed function as a bound method, so a row of the method table is one line:
//
//   shell::Bind(table, "GetBatchBacktestJob", [&](const std::string& id) { return ...; });
//
// The function's parameters are decoded from the positional arguments with ReadArg (a missing
// trailing argument or null is the zero value, a wrong JSON type fails naming the method and the
// position), more arguments than parameters fail, and its answer becomes the call's answer:
// Status answers null or the error, Result<T> the encoded value or the error, a plain value is
// always encoded. Values are encoded with the record's ToJson when it has one (found by
// argument-dependent lookup), a RawJson as the value its text holds, else as the JSON value
// they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/shell/bindings.h"

namespace tamor::desktop::shell {

namespace bind_detail {

// What an argument is decoded into: text parameters taken as views keep their own copy.
template <class T>
struct Stored {
  using type = std::remove_cvref_t<T>;
};
template <>
struct Stored<std::string_view> {
  using type = std::string;
};
template <class T>
using StoredT = typename Stored<std::remove_cvref_t<T>>::type;

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Ret = R;
  using Args = std::tuple<StoredT<A>...>;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Lists of numbers, texts and JSON values encode as they are; lists of records below.
template <class T>
struct IsRecordList : std::false_type {};
template <class T>
struct IsRecordList<std::vector<T>> : std::bool_constant<!std::is_arithmetic_v<T> && !std::is_same_v<T, std::string> &&
                                                         !std::is_same_v<T, OJson> && !std::is_same_v<T, Json>> {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Lists of records go out item by item, and an empty optional as null.
template <class T>
OJson Encode(const T& v) {
  if constexpr (std::is_same_v<T, RawJson>) {
    return RawJsonAnswer(v.text);
  } else if constexpr (requires {
                  { ToJson(v) } -> std::convertible_to<OJson>;
                }) {
    return ToJson(v);
  } else if constexpr (IsOptional<T>::value) {
    return v ? Encode(*v) : OJson(nullptr);
  } else if constexpr (IsRecordList<T>::value) {
    OJson a = OJson::array();
    for (const auto& item : v) a.push_back(Encode(item));
    return a;
  } else {
    return OJson(v);
  }
}

template <class R>
Answer ToAnswer(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!r) return std::unexpected(std::move(r).error());
    return OJson(nullptr);
  } else if constexpr (IsResult<T>::value) {
    if (!r) return std::unexpected(std::move(r).error());
    return Encode(*r);
  } else {
    return Encode(r);
  }
}

template <class Tuple, size_t... I>
Status ReadAll([[maybe_unused]] const OJson& args, [[maybe_unused]] Tuple& values,
               [[maybe_unused]] std::string_view method, std::index_sequence<I...>) {
  Status s = Ok();
  ((s = s ? ReadArg(args, I, std::get<I>(values), method) : s), ...);
  return s;
}

}  // namespace bind_detail

template <class F>
void Bind(MethodTable& table, std::string name, F fn) {
  using Sig = bind_detail::Signature<F>;
  using Args = typename Sig::Args;
  constexpr size_t kArity = std::tuple_size_v<Args>;
  table.Add(name, [name, fn = std::move(fn)](const OJson& args) -> Answer {
    TAMOR_TRY(ExpectArgs(args, kArity, name));
    Args values{};
    TAMOR_TRY(bind_detail::ReadAll(args, values, name, std::make_index_sequence<kArity>{}));
    if constexpr (std::is_void_v<typename Sig::Ret>) {
      std::apply(fn, std::move(values));
      return OJson(nullptr);
    } else {
      return bind_detail::ToAnswer(std::apply(fn, std::move(values)));
    }
  });
}

}  // namespace tamor::desktop::shell
