/*
 * Keeps a fixed table of HTTP status codes, one code|description row per CR LF line, converted
 * once from UTF-8 and split into rows on first use. MatchStatusCode compares a status against a
 * bar-separated list. DescribeStatus finds the row for a code, or builds one marked as unknown.
 */
#include "text/status_codes.h"

#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {
namespace {

constexpr std::string_view kStatusTable =
    "0|访问异常，没有信号\r\n"
    "100|已响应初始请求，继续其余请求(Continue)\r\n"
    "101|服务器转到另外的协议(witching Protocols)\r\n"
    "200|访问正常(OK)\r\n"
    "201|服务器已创建文档,Location头中有该文档地址(Created)\r\n"
    "202|已接受请求但处理尚未完成(Accepted)\r\n"
    "203|返回的文档非官方(Non-Authoritative Information)\r\n"
    "204|请求的文档没有更新(No Content)\r\n"
    "205|重置当前显示的网页元素如表单(Reset Content)\r\n"
    "206|服务器已完成Range头的GET请求(Partial Content)\r\n"
    "300|存在多个文档位置，应在Location头中指明返回哪个(Multiple Choices)\r\n"
    "301|文档已被永久性转移到新页面(Moved Permanently)\r\n"
    "302|文档已被临时性转移到新页面(Found)\r\n"
    "303|文档已被强制性GET转移到新页面(See Other)\r\n"
    "304|原来已缓冲的文档可继续使用(Not Modified)\r\n"
    "305|文档应该通过代理服务器访问(Use Proxy)\r\n"
    "307|浏览器只能跟随对GET请求的重定向(Temporary Redirect)\r\n"
    "400|请求出现语法错误(Bad Request)\r\n"
    "401|访问被拒绝，该文档已被加密而请求非法(Unauthorized)\r\n"
    "402|该状态无效(Payment Required)\r\n"
    "403|因权限设置服务器拒绝了请求(Forbidden)\r\n"
    "404|该文档已经不存在(Not Found)\r\n"
    "405|请求方法不适用该文档(Method Not Allowed)\r\n"
    "406|文档不符合请求类型被浏览器拒绝(Not Acceptable)\r\n"
    "407|该请求需要代理服务器授权(Proxy Authentication Required)\r\n"
    "408|请求超时，服务器可能挂起该文档(Request Time-out)\r\n"
    "409|请求的文档与系统冲突导致失败(Conflict)\r\n"
    "410|该文档已不存在且无法重定向到新页面(Gone)\r\n"
    "411|服务器要求浏览器发送Content-Length头完成访问(Length Required)\r\n"
    "412|请求头中指定的一些前提条件失败(Precondition Failed)\r\n"
    "413|请求的文档过大，服务器可能稍后返回(Request Entity Too Large)\r\n"
    "414|请求的网址太长(Request-URI Too Large)\r\n"
    "415|不支持该媒体类型的请求处理(Unsupported Media Type)\r\n"
    "416|服务器不能满足浏览器在请求中指定的Range头(Requested range not satisfiable)\r\n"
    "417|执行失败(Expectation Failed)\r\n"
    "423|发生错误且已被锁定(Lock Error)\r\n"
    "500|服务器遇到了意料不到的情况不能完成请求(Internal Server Error)\r\n"
    "501|服务器不支持完成请求所需要的功能(Not Implemented)\r\n"
    "502|服务器代理转接时收到无效响应(Bad Gateway)\r\n"
    "503|服务器由于维护或者负载过重未能应答(Service Unavailable)\r\n"
    "504|服务器代理超时(Gateway Time-out)\r\n"
    "505|服务器不兼容该HTTP版本的请求(HTTP Version not supported)";

}  // namespace

// The text is converted on the first call and kept for the process. Digits, bars and CR LF are
// ASCII and stay single bytes, which the row splitting and the bar test in DescribeStatus rely on.
const std::string& StatusTableText() {
  static const std::string text = LiteralText(kStatusTable);
  return text;
}

const std::vector<std::string>& StatusTableRows() {
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> out;
    const std::string& text = StatusTableText();
    size_t start = 0;
    for (;;) {
      // The last row has no CR LF: find returns npos, substr runs to the end, and the loop stops
      // after adding that row.
      size_t end = text.find("\r\n", start);
      out.emplace_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  }();
  return rows;
}

bool MatchStatusCode(std::string_view status, std::string_view list) {
  for (std::string_view piece : SplitList(list)) {
    // Pieces must equal the status exactly: "200|301" matches 301 but not 30 or 3010.
    if (piece == status) return true;
  }
  return false;
}

std::string DescribeStatus(int32_t code) {
  std::string c = DecimalText(code);
  for (const std::string& row : StatusTableRows()) {
    // A row describes the code only when it begins with the whole code and its bar.
    if (row.size() > c.size() && row.compare(0, c.size(), c) == 0 && row[c.size()] == '|') {
      return row;
    }
  }
  // An unknown code still gets a row of the same code|text shape; 299, for example, is followed by
  // the bar and the fixed unknown-status text.
  return c + QP_T("|未明状态");
}

}  // namespace qp
