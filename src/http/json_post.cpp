/*
 * Sends one JSON body as a POST on a fresh libcurl handle and waits for it. KeepAnswer copies the
 * answer into the outcome, capped at 64 KiB, while CancelCheck, run as libcurl's progress
 * callback, stops the transfer once the caller's flag turns true. The status is read only on
 * success; otherwise the error text is the error buffer's, or libcurl's generic text for the code.
 */
#include "http/json_post.h"

#include <curl/curl.h>

#include <algorithm>

#include "http/curl_setup.h"

namespace qp {
namespace {

constexpr size_t kMaxAnswerBytes = 64 * 1024;

size_t KeepAnswer(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Returns the full count even when it keeps less, since a shorter return makes libcurl fail the
  // transfer as a write error; with 65,000 kept and 1,000 arriving, 536 are appended.
  if (body->size() < kMaxAnswerBytes) body->append(data, std::min(n, kMaxAnswerBytes - body->size()));
  return n;
}

int CancelCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A null flag never cancels; a non-zero return makes libcurl abort the transfer.
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

PostOutcome PostJson(const std::string& url, const std::string& json, long timeoutMs,
                     const std::atomic<bool>* cancel) {
  EnsureCurlInitialised();
  PostOutcome outcome;
  CURL* handle = curl_easy_init();
  if (!handle) {
    outcome.error = "libcurl could not make a handle";
    return outcome;
  }
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  // An empty "Expect:" stops libcurl adding an Expect header for larger bodies and waiting for a
  // 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "qilvan-pelorin");
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);
  // Progress callbacks are off by default; without this CancelCheck would never run.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CancelCheck);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  } else {
    outcome.error = errorText[0] ? errorText : curl_easy_strerror(code);
  }
  curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
  return outcome;
}

}  // namespace qp
