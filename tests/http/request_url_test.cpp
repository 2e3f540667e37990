#include "http/request_url.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"


namespace qp {
namespace {

// The site list holds GBK text; the cases are written in UTF-8 and converted as a list would be.
std::string Gbk(std::string_view utf8) { return test::T(utf8); }

TEST(RequestUrl, SendsTheAddressAsABrowserDoes) {
  static const struct {
    const char* written;  // UTF-8, converted to GBK first
    const char* sent;
  } cases[] = {
      {"http://host/中文页", "http://host/%E4%B8%AD%E6%96%87%E9%A1%B5"},
      {"http://host/s?q=北京", "http://host/s?q=%E5%8C%97%E4%BA%AC"},
      {"http://host/a b/c", "http://host/a%20b/c"},
      {"http://host/a%20b/%E4%B8%AD?x=%2F", "http://host/a%20b/%E4%B8%AD?x=%2F"},  // escapes stay
      {"http://host/100%/x%zz", "http://host/100%/x%zz"},  // a lone "%" is no escape, and stays
      {"http://host/路径 1/%41?k=值 v&x='y'#片段",
       "http://host/%E8%B7%AF%E5%BE%84%201/%41?k=%E5%80%BC%20v&x=%27y%27"},
      // The path and query sets differ: the path escapes ^ ` { } and keeps ', the query the
      // reverse.
      {"http://h/\"<>`{}|^'", "http://h/%22%3C%3E%60%7B%7D|%5E'"},
      {"http://h/?a=\"<>`{}|'", "http://h/?a=%22%3C%3E`{}|%27"},
      {"http://h/p?a?b/c", "http://h/p?a?b/c"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http://h/a\tb\r\nc", "http://h/abc"},
      {"http://h/x ", "http://h/x"},
      {"https://h:8443", "https://h:8443"},
      {"http://h:/p", "http://h/p"},
      {"http://[::1]:8080/a b", "http://[::1]:8080/a%20b"},
      {"http://用户:p@ss@h/", "http://%E7%94%A8%E6%88%B7:p%40ss@h/"},
      // Hosts: ASCII as written; otherwise UTS #46 (lower case, NFC) and punycode.
      {"http://Example.COM/", "http://Example.COM/"},
      {"http://中文.test/", "http://xn--fiq228c.test/"},
      {"http://中文.test:8080/页?q=页", "http://xn--fiq228c.test:8080/%E9%A1%B5?q=%E9%A1%B5"},
      {"http://BÜCHER.test/", "http://xn--bcher-kva.test/"},
      {"http://%E4%B8%AD%E6%96%87.test/", "http://xn--fiq228c.test/"},
      {"http://€.test/", "http://xn--lzg.test/"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> sent = RequestUrl(Gbk(c.written));
    ASSERT_TRUE(sent.has_value()) << c.written;
    EXPECT_EQ(*sent, c.sent) << c.written;
  }
}

TEST(RequestUrl, RefusesWhatCannotBeAUrl) {
  static const char* const cases[] = {
      "",
      "host/path",            // no scheme
      "1http://h/",           // not a scheme
      "http:// host/",        // a blank in the host: a leading blank after completion
      "http:///path",         // no host
      "http://a<b/",          //
      "http://a|b/",          //
      "http://a%20b/",        // a blank, once decoded
      "http://h:99999/",      // port out of range
      "http://h:8a/",         //
      "http://[zz]/",         // not an IPv6 address
      "http://a\xe2\x80\x8b\xe2\x80\x8b" "b\xe2\x80\x8f" ".test/",  // IDNA refuses this host
      // Full-width punctuation maps to ASCII that would name another host.
      "http://good.test＠evil.test/",
      "http://a.test／x.test/",
      "http://a.test：80/",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(RequestUrl(Gbk(c)).has_value()) << c;
  }
  // Bytes that are not GB18030 text.
  EXPECT_FALSE(RequestUrl("http://h/\x81").has_value());
}

}  // namespace
}  // namespace qp
