/*
 * Collects news items from several sources at once and narrows them to a short answer. Fetch
 * clamps the limit, derives a needle from the query and builds the source table. It starts one
 * thread per source, and each thread pushes exactly one outcome into a shared queue. An empty pool
 * yields an error listing the failed sources. Otherwise items are deduplicated, then either
 * matched against the needle or filtered by stock score with a fallback for hot queries, then
 * sorted and cut to the limit. The constructor fills blank hosts with the shipped addresses.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/news/filters.h"
#include "engine/news/news.h"
#include "engine/news/sources.h"
#include "engine/remote/endpoints.h"

namespace tamor::news {

// Keys are written in a fixed order. Only summary is dropped when empty; published is written even
// when empty, and time and score are never written.
OJson ToJson(const Item& item) {
  OJson j;
  j["title"] = item.title;
  PutOmitEmpty(j, "summary", item.summary);
  j["url"] = item.url;
  j["source"] = item.source;
  j["published"] = item.published;
  return j;
}

// The API hosts can be redirected by ShippedOrTestURL's variable. The site addresses are always
// the shipped constants.
Hosts DefaultHosts() {
  return Hosts{
      .stcn = remote::ShippedOrTestURL(remote::kNewsSTCNURL, remote::kNewsSTCNURLVar),
      .ths = remote::ShippedOrTestURL(remote::kNewsTonghuashunURL, remote::kNewsTonghuashunURLVar),
      .kuaixun_api = remote::ShippedOrTestURL(remote::kNewsKuaixunAPIURL, remote::kNewsKuaixunAPIURLVar),
      .kuaixun_site = std::string(remote::kNewsKuaixunSiteURL),
      .search_api = remote::ShippedOrTestURL(remote::kNewsSearchAPIURL, remote::kNewsSearchAPIURLVar),
      .search_site = std::string(remote::kNewsSearchSiteURL),
      .article_site = std::string(remote::kNewsArticleURL),
  };
}

Collector::Collector(Hosts hosts) : hosts_(std::move(hosts)) {
  const Hosts shipped = DefaultHosts();
  auto settle = [](std::string& host, const std::string& fallback) { host = remote::BaseURLOrDefault(host, fallback); };
  settle(hosts_.stcn, shipped.stcn);
  settle(hosts_.ths, shipped.ths);
  settle(hosts_.kuaixun_api, shipped.kuaixun_api);
  settle(hosts_.kuaixun_site, shipped.kuaixun_site);
  settle(hosts_.search_api, shipped.search_api);
  settle(hosts_.search_site, shipped.search_site);
  settle(hosts_.article_site, shipped.article_site);
}

namespace {

// Results of one collection's sources. It has room for all of them, so a source never waits.
class ResultQueue {
 public:
  // The lock is released before notifying, so the woken reader does not block on the mutex right
  // away.
  void Push(srcOut out) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(out));
    }
    cv_.notify_one();
  }
  srcOut Pop() {
    std::unique_lock lock(mu_);
    // Fetch calls Pop once per source. Every source thread pushes exactly once, so the pops are
    // always matched by pushes.
    cv_.wait(lock, [&] { return !results_.empty(); });
    srcOut out = std::move(results_.front());
    results_.pop_front();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<srcOut> results_;
};

// Both a fetch error and a thrown exception become text, so every thread still pushes exactly one
// result. An exception escaping a jthread's function would terminate the process.
srcOut RunSource(const Context& ctx, const Source& src) {
  srcOut out{.name = src.name, .items = {}, .error = {}};
  try {
    auto items = src.fetch(ctx);
    if (items) {
      out.items = std::move(*items);
    } else {
      out.error = items.error().message();
    }
  } catch (const std::exception& e) {
    out.error = fmt::format("internal error: {}", e.what());
  }
  return out;
}

// A limit below 1 becomes 8, and anything above 12 is capped: 0 and -3 give 8, 5 stays 5, 50 gives
// 12.
int ClampLimit(int limit) {
  if (limit < 1) return 8;
  return std::min(limit, 12);
}

}  // namespace

FetchResult Collector::Fetch(const Context& parent, std::string_view query, int limit) const {
  limit = ClampLimit(limit);
  // The collection is bounded both by kNewsCollectTimeout and by any earlier deadline of the
  // parent.
  const Context ctx = parent.WithTimeout(remote::kNewsCollectTimeout);
  const std::string needle = FilterNeedle(query);
  const std::vector<Source> table = SourceTable(hosts_, needle);

  // Each source ends by the context's end at the latest (its request is aborted then), so
  // waiting for every result is bounded by the 12 seconds.
  ResultQueue queue;
  std::vector<Item> pool;
  std::vector<std::string> sources, errors;
  {
    // The threads capture ctx, queue and src by reference. Keeping them in this block makes the
    // jthread destructors join before those objects go away and before ctx is cancelled.
    std::vector<std::jthread> tasks;
    tasks.reserve(table.size());
    for (const Source& src : table) {
      tasks.emplace_back([&ctx, &queue, &src] { queue.Push(RunSource(ctx, src)); });
    }
    for (size_t got = 0; got < table.size(); ++got) {
      srcOut out = queue.Pop();
      // An error outweighs any items. A source that returns neither items nor an error adds
      // nothing and is not listed in sources.
      if (!out.error.empty()) {
        errors.push_back(out.name + ": " + out.error);
      } else if (!out.items.empty()) {
        std::move(out.items.begin(), out.items.end(), std::back_inserter(pool));
        sources.push_back(out.name);
      }
    }
  }
  // Cancelling here releases the timeout context once every source has finished.
  ctx.Cancel();

  FetchResult result;
  if (pool.empty()) {
    if (!errors.empty()) {
      std::string lines;
      // Error lines are joined by a full-width semicolon in arrival order, which can vary from
      // call to call.
      for (size_t k = 0; k < errors.size(); ++k) lines += (k ? "；" : "") + errors[k];
      result.error = Error(fmt::format("快讯源暂不可用：{}", lines));
    } else {
      result.error = Error("暂无快讯");
    }
    return result;
  }
  // Duplicates are removed before filtering, so a repeated item cannot take two places in the
  // limit.
  pool = Dedupe(pool);
  // Sorting makes the source list independent of arrival order.
  std::sort(sources.begin(), sources.end());

  std::vector<Item> kept;
  if (!needle.empty()) {
    kept = matchNeedle(pool, needle);
    if (kept.empty()) {
      // Even when nothing matches the needle, the caller still learns which sources answered.
      result.error = Error(fmt::format("暂无与 {} 相关的股市资讯", Quote(needle)));
      result.sources = std::move(sources);
      return result;
    }
  } else {
    const bool hot = wantHotQuery(query);
    kept = KeepStockNews(pool, hot);
    // A hot query first demands a score of 3 or more. With fewer than 3 such items it retries at
    // the normal threshold of 1. If even that keeps nothing, the whole pool is returned unscored.
    if (hot && kept.size() < 3) kept = KeepStockNews(pool, false);
    if (kept.empty()) kept = std::move(pool);
  }
  SortItems(kept);
  // The cut happens after sorting, so the highest-scored and newest items are the ones kept.
  if (kept.size() > static_cast<size_t>(limit)) kept.resize(static_cast<size_t>(limit));
  result.items = std::move(kept);
  result.sources = std::move(sources);
  return result;
}

}  // namespace tamor::news
