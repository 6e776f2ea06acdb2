#pragma once

#include <filesystem>
#include <vector>

#include "core/task.h"
#include "model/consent.h"
#include "queue/actor.h"

// Taking withdrawn data out of the queue before any of it is sent.
namespace vemlar::upload {

struct PurgeStep {
  queue::ItemKind kind;
  queue::store::QueueRewrite rewrite;

  bool operator==(const PurgeStep&) const = default;
};

// What must go, kind by kind, once these scopes are withdrawn.
[[nodiscard]] std::vector<PurgeStep> withdrawal_plan(
    const std::vector<consent::ConsentScope>& withdrawn);

// Notes the scopes in "purge.pending" first, then runs the plan of every scope noted there, step by
// step. A step that fails is told on standard error and the others still run; the scopes stay
// noted until a purge has run all of their steps. True when every step succeeded.
[[nodiscard]] core::Task<bool> purge_withdrawn(queue::actor::Queue& queue,
                                               std::vector<consent::ConsentScope> withdrawn);

// For before anything is sent: purges what an earlier purge left noted. True when nothing is left.
[[nodiscard]] core::Task<bool> finish_pending_purge(queue::actor::Queue& queue);

namespace purge {

// Where "purge.pending" is kept: the data directory, set at start-up. Without it nothing is noted.
void set_dir(std::filesystem::path dir);

// The scopes noted, in the order of the enumeration.
[[nodiscard]] std::vector<consent::ConsentScope> pending();

// The file's text as read, for its fuzzer: the scopes it names, nothing when it does not read.
[[nodiscard]] std::optional<std::vector<consent::ConsentScope>> read_pending(std::string_view text);

}  // namespace purge
}  // namespace vemlar::upload
