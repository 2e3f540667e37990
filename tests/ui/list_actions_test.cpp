#include <gtest/gtest.h>

#include "ui/list_actions.h"

namespace qp {
namespace {

TEST(BrowserAddressTest, OnlyHttpAndHttpsAddressesWithAHostAreOpened) {
  struct Case {
    const char* entry;
    const char* opened;  // "" for nothing
  } cases[] = {
      {"", ""},
      {"www.example.com/a#frag", "http://www.example.com/a"},
      {"HTTPS://Example.org/p?q=1", "https://example.org/p?q=1"},
      {"http://a.example/b#c#d", "http://a.example/b"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"127.0.0.1:81", "http://127.0.0.1:81"},
      {"file:///etc/passwd", ""},
      {"FILE:///etc/passwd", ""},
      {"/etc/passwd", ""},
      {"C:\\Windows\\system32\\calc.exe", ""},
      {"mailto:someone@example.com", ""},
      {"javascript:alert(1)", ""},
      {"myapp://run?x", ""},
      {"ftp://files.example.com/", ""},
      {"http://", ""},
      {"#only-a-fragment", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // An empty QUrl prints as an empty string, so "" in the table means the entry was rejected.
    EXPECT_EQ(BrowserAddress(c.entry).toString().toStdString(), c.opened);
  }
}

TEST(BrowserAddressTest, OpenHandsOnlyAcceptedAddressesToTheOpener) {
  std::vector<QUrl> opened;
  UrlOpener opener = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  // Rejected entries return false without calling the opener, so opened ends with the one accepted
  // address.
  EXPECT_FALSE(OpenAddress("file:///etc/passwd", opener));
  EXPECT_FALSE(OpenAddress("", opener));
  EXPECT_TRUE(OpenAddress("example.com", opener));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), QStringLiteral("http://example.com"));
}

TEST(AbnormalAddressesTextTest, EveryAddressEndsWithCrLf) {
  SiteLists lists;
  // An empty list gives an empty text; otherwise each address, the last included, is followed by
  // CRLF in list order.
  EXPECT_EQ(AbnormalAddressesText(lists), "");
  lists.InsertAbnormal("http://a/", 0);
  lists.InsertAbnormal("http://b/", 1);
  EXPECT_EQ(AbnormalAddressesText(lists), "http://a/\r\nhttp://b/\r\n");
}

}  // namespace
}  // namespace qp
