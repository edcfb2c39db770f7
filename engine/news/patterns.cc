#include "engine/news/patterns.h"

namespace tamor::news {

Patterns::Patterns()
    : question_words(
          "新闻|资讯|快讯|热点|股市|大盘|行情|今日|今天|爆炸|有什么|有啥|看看|搜索|搜一下|直接|一下|不需要|调用|tool|最新|消息|信息|公告|近况|怎么样|分析"),
      noise_topics("袭击|海事组织|中东海域|导弹|战争伤亡|农产品批发|国债招标|记账式贴现|全国人大常委会|道路交通安全法|医疗保障法|六网协同"),
      market_words("涨停|跌停|连板|炸板|涨超|跌超|A股|沪指|深成指|创业板|科创板|北证|北向|两市|板块|概念股|龙头|异动|暴涨|暴跌|收盘|恒指"),
      company_words("净利润|净亏损|营收|半年报|半年度|年报|增持|减持|回购|中标|IPO|目标价|签约|投产|限售"),
      // RE2 has no look-around: the neighbours are matched instead, which is enough for
      // "is there one" and "the first one".
      stock_code("(?:^|[^0-9])([0-9]{6})(?:[^0-9]|$)"),
      highlight("</?em>"),
      separators(R"([^\p{L}\p{Nd}]+)"),
      white_space(R"([\t\n\v\f\r\x{85}\p{Z}]+)"),
      list_item(R"re((?s)<div class="tt">\s*<a href="(/article/detail/[0-9]+\.html)"[^>]*>\s*([^<]+?)\s*</a>)re"),
      list_time(R"re(<span>([0-9]{1,2}:[0-9]{2})</span>)re"),
      list_digest(R"re((?s)<div class="text ellipsis-2"><a[^>]*>\s*([^<]+?)\s*</a>)re") {}

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace tamor::news
