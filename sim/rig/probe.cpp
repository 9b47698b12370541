// SPDX-License-Identifier: MIT OR Apache-2.0
#include "rig.h"

namespace lorvex::sim {

uint16_t Probe::ProductId() const {
  if (product_id_override) return *product_id_override;
  switch (mode_) {
    case ProbeMode::kRv:
      return kRvProductId;
    case ProbeMode::kHid:
      return kHidProductId;
    case ProbeMode::kDap:
      return kDapProductId;
    case ProbeMode::kIap:
      return kIapProductId;
  }
  return 0;
}

void Probe::ScriptReply(uint32_t pipe, std::vector<uint8_t> bytes) {
  scripted_[pipe].push_back(std::move(bytes));
}

std::optional<std::vector<uint8_t>> Probe::TakeReply(uint32_t pipe) {
  auto& scripted = scripted_[pipe];
  auto& own = replies_[pipe];
  if (own.empty() && stream_ && stream_->pipe == pipe) {
    if (auto next = NextStreamReply()) own.push_back(std::move(*next));
  }
  std::optional<std::vector<uint8_t>> reply;
  if (!scripted.empty()) {
    // A scripted reply stands in for the one the model gave, if any.
    reply = std::move(scripted.front());
    scripted.pop_front();
    if (!own.empty()) own.pop_front();
  } else if (!own.empty()) {
    reply = std::move(own.front());
    own.pop_front();
  }
  return reply;
}

void Probe::Reply(uint32_t pipe, std::vector<uint8_t> bytes) {
  replies_[pipe].push_back(std::move(bytes));
}

void Probe::SwitchMode(ProbeMode mode) {
  mode_ = mode;
  opened = false;
  ++bus_generation;
  replies_.clear();
  usb_in_packets.clear();
  window_.reset();
  stream_.reset();
  download_ = {};
}

void Probe::HandleWrite(uint32_t pipe, const std::vector<uint8_t>& bytes) {
  if (!answers) return;
  if (mode_ == ProbeMode::kHid && pipe == kHidOutEndpoint) {
    requests.push_back(bytes);
    HandleHidCommand(bytes);
    return;
  }
  if (mode_ == ProbeMode::kDap && pipe == kBulkOutEndpoint) {
    if (TakeDownloadBytes(bytes, true)) return;
    requests.push_back(bytes);
    stream_.reset();  // a new request: the host gave up on the rest of a stream
    HandleDapCommand(bytes);
    return;
  }
  if (mode_ != ProbeMode::kRv && mode_ != ProbeMode::kIap) return;
  if (pipe == 1) {
    requests.push_back(bytes);
    stream_.reset();
    HandleRvCommand(bytes);
  } else if (pipe == 2) {
    // Pipe 2 carries a loader or an image while a download wants one, and
    // belongs to the boot loader otherwise.
    if (mode_ == ProbeMode::kRv && TakeDownloadBytes(bytes, false)) return;
    HandleBootLoader(bytes);
  }
}

}  // namespace lorvex::sim
