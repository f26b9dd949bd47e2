#pragma once
// Running a coroutine to its end from a test: on a fresh single-threaded io_context, or on a
// two-thread pool that is joined before the value is handed back.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <type_traits>

namespace test {

/// Runs `make()`'s coroutine on a fresh single-threaded io_context until everything on it ends;
/// returns its value (or throws what it threw).
template <class F>
auto run_async(F&& make) {
  boost::asio::io_context ioc;
  auto future = boost::asio::co_spawn(ioc, make(), boost::asio::use_future);
  ioc.run();
  return future.get();
}

/// Runs `make()`'s coroutine on a two-thread pool and joins the pool (so every task it started
/// must have ended).
template <class F>
auto run_pool(F&& make) {
  boost::asio::thread_pool pool(2);
  auto future = boost::asio::co_spawn(pool, make(), boost::asio::use_future);
  if constexpr (std::is_void_v<decltype(future.get())>) {
    future.get();
    pool.join();
  } else {
    auto value = future.get();
    pool.join();
    return value;
  }
}

}  // namespace test
