/*
 * Holds the help as lines of UTF-8 and builds the whole text once, on the first call of HelpText.
 */
#include "ui/help_text.h"

#include <string_view>

#include "text/literal.h"

namespace qp {
namespace {

constexpr std::string_view kHelpLines[] = {
    "Qilvan软件出品的网站访问情况批量监控工具。",
    "",
    "如果您管理着成百上千乃至上万个网站，就需要随时知道每一个网站是否能正常访问。"
    "本工具以多线程同时监控这些网站，并把不正常的网站单独列出来。",
    "",
    "右键单击列表中的网址可以打开，左键双击可以复制。",
    "",
    "",
    "",
    "",
    "【监控条件设置】",
    "",
    "按网页状态：根据网页返回的状态码判断，多个状态码用“|”隔开，如“200|301”。"
    "取反：真变为假，假变为真。",
    "",
    "按网页内容：根据网页的源代码判断，多个内容用“|”隔开，"
    "如某搜索引擎的提示“根据相关法律法规和政策，部分搜索结果未予显示”。取反：同上。",
    "",
    "",
    "当所有条件为真时，软件就会判断为正常的（√），否则就是不正常的（×）。",
    "",
    "【其他设置】",
    "",
    "线程数：同时访问几个网站。例如有1000个网站、线程数为10，就分100批，每批访问10个。",
    "",
    "超时秒：等待一个网页的最长时间，超过就放弃这次访问。",
    "",
    "刷新秒：每个网站的刷新间隔。例如设为30，12:30:02访问过的网站，12:30:32会再次访问。",
};

// Every line, the last one too, ends in CR LF, and an empty entry becomes an empty line;
// LiteralText then receives the joined UTF-8 text.
std::string BuildHelp() {
  std::string utf8;
  for (std::string_view line : kHelpLines) {
    utf8 += line;
    utf8 += "\r\n";
  }
  return LiteralText(utf8);
}

}  // namespace

const std::string& HelpText() {
  // As a function-local static, C++ initialises it once, even when several threads make the first
  // call together.
  static const std::string text = BuildHelp();
  return text;
}

}  // namespace qp
