#include "core/async.h"

#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/notification.h"
#include "core/thread.h"

namespace vemlar::core {

namespace asio = boost::asio;

class AsyncRuntime::Pool {
 public:
  Pool(const char* name, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      auto thread = start_thread(name, [this] { context_.run(); });
      VEMLAR_CHECK(thread.has_value());
      threads_.push_back(std::move(*thread));
    }
  }

  asio::io_context& context() { return context_; }

  void stop() {
    context_.stop();
    threads_.clear();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{context_.get_executor()};
  std::vector<std::jthread> threads_;
};

AsyncRuntime::AsyncRuntime(Clock& clock, size_t workers, size_t blocking_threads)
    : clock_(clock),
      workers_(std::make_unique<Pool>("vemlar-worker", workers)),
      blocking_(std::make_unique<Pool>("vemlar-blocking", blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() {
  // Blocking jobs refer into the tasks that wait for them, so no task goes before the last job.
  workers_->stop();
  blocking_->stop();
}

void AsyncRuntime::spawn(Task<> task, SourceLocation where) {
  asio::co_spawn(workers_->context(), std::move(task), [where](std::exception_ptr exception) {
    if (exception) report_escaped(exception, where);
  });
}

void AsyncRuntime::block_on(Task<> task) {
  std::promise<std::exception_ptr> ended;
  auto outcome = ended.get_future();
  asio::co_spawn(workers_->context(), std::move(task),
                 [ended = std::move(ended)](std::exception_ptr exception) mutable {
                   ended.set_value(std::move(exception));
                 });
  if (const std::exception_ptr exception = outcome.get()) std::rethrow_exception(exception);
}

Task<> AsyncRuntime::run_blocking(std::function<void()> job) {
  const Notification done;
  std::exception_ptr exception;
  Waiter waiter(done);
  asio::post(blocking_->context(), [&job, &exception, done] {
    try {
      job();
    } catch (...) {
      exception = std::current_exception();
    }
    done.latch();
  });
  co_await waiter.wait();
  if (exception) std::rethrow_exception(exception);
}

}  // namespace vemlar::core
