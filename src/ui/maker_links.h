// The maker's three addresses that the header strip opens, and the messenger account it shows.
// They are configuration of this build, kept here and nowhere else.
#pragma once

namespace qp {

inline constexpr const char* kProductPageUrl = "https://qilvan.example.com/pelorin/";
inline constexpr const char* kContactPageUrl = "https://qilvan.example.com/contact/";
inline constexpr const char* kHomePageUrl = "https://qilvan.example.com/";
inline constexpr const char* kContactAccount = "Qilvan 客服";

}  // namespace qp
