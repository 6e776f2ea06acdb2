#include "platform/linux/main_thread.h"

#include <unistd.h>

#include <glib.h>

#include "core/panic.h"

namespace vemlar::platform::main_thread {
namespace {

gboolean run_once(gpointer job) {
  core::run_guarded(*static_cast<Job*>(job));
  return G_SOURCE_REMOVE;
}

void release(gpointer job) { delete static_cast<Job*>(job); }

}  // namespace

void post(Job job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Job(std::move(job)), release);
}

void post_after(core::Millis delay, Job job) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                     new Job(std::move(job)), release);
}

void run(Job job) {
  if (gettid() == getpid()) {
    job();
  } else {
    post(std::move(job));
  }
}

}  // namespace vemlar::platform::main_thread
