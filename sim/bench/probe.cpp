/*
 * Keeps the probe's mode and its waiting replies, queued per pipe; commands written on pipe 1 are
 * recorded and handled in two of the modes, and are dropped in the others.
 */
#include "bench.h"

namespace lorvex::sim {

uint16_t Probe::ProductId() const {
  if (product_id_override) return *product_id_override;
  switch (mode_) {
    case ProbeMode::kRv: return kRvProductId;
    case ProbeMode::kHid: return kHidProductId;
    case ProbeMode::kDap: return kDapProductId;
    case ProbeMode::kIap: return kIapProductId;
  }
  return 0;
}

void Probe::ScriptReply(uint32_t pipe, std::vector<uint8_t> bytes) {
  scripted_[pipe].push_back(std::move(bytes));
}

std::optional<std::vector<uint8_t>> Probe::TakeReply(uint32_t pipe) {
  // Scripted replies go out first, so one overtakes any reply that Reply had already queued on the
  // same pipe.
  for (auto* queue : {&scripted_[pipe], &replies_[pipe]}) {
    if (!queue->empty()) {
      std::vector<uint8_t> reply = std::move(queue->front());
      queue->pop_front();
      return reply;
    }
  }
  return std::nullopt;
}

void Probe::Reply(uint32_t pipe, std::vector<uint8_t> bytes) { replies_[pipe].push_back(std::move(bytes)); }

void Probe::SwitchMode(ProbeMode mode) {
  mode_ = mode;
  opened = false;
  // Unread replies are lost with the old mode, but scripted ones stay queued.
  replies_.clear();
}

void Probe::HandleWrite(uint32_t pipe, const std::vector<uint8_t>& bytes) {
  if (!answers) return;
  if (pipe == 1 && (mode_ == ProbeMode::kRv || mode_ == ProbeMode::kIap)) {
    requests.push_back(bytes);
    HandleRvCommand(bytes);
  }
}

}  // namespace lorvex::sim
