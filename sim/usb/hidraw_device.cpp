// SPDX-License-Identifier: MIT OR Apache-2.0
#include "usb/hidraw_device.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace lorvex::sim {

namespace {

constexpr uint16_t kBusUsb = 0x0003;
// hidraw's bounds for a write: a report ID and one byte, up to its buffer.
constexpr size_t kShortestWrite = 2;
constexpr size_t kLongestWrite = 4096;
// The longest descriptor the descriptor request hands out.
constexpr uint32_t kLongestDescriptor = HID_MAX_DESCRIPTOR_SIZE - 1;
constexpr std::chrono::milliseconds kDefaultStall{1500};

// One vendor-defined collection with an input and an output report of byte
// fields, without report IDs: the layout of the probe in HID mode.
std::vector<uint8_t> ReportDescriptor(const Probe& probe) {
  const auto low = [](uint32_t n) { return static_cast<uint8_t>(n); };
  const auto high = [](uint32_t n) { return static_cast<uint8_t>(n >> 8); };
  const uint32_t in = std::min<uint32_t>(probe.hid_input_size, 0xFFFF);
  const uint32_t out = std::min<uint32_t>(probe.hid_output_size, 0xFFFF);
  return {
      0x06, 0x00,     0xFF,             // usage page: vendor defined
      0x09, 0x01,                       // usage
      0xA1, 0x01,                       // collection: application
      0x15, 0x00,                       // logical minimum 0
      0x26, 0xFF,     0x00,             // logical maximum 255
      0x75, 0x08,                       // 8 bits a field
      0x96, low(in),  high(in),         // report count
      0x09, 0x01,     0x81,      0x02,  // input
      0x96, low(out), high(out),        // report count
      0x09, 0x01,     0x91,      0x02,  // output
      0xC0,                             // end collection
  };
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// umockdev names records by their path below /sys.
std::string DevicePath(const std::string& syspath) {
  return syspath.substr(std::strlen("/sys"));
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) g_error_free(error);
  return resolved;
}

template <typename T>
void Unref(T*& object) {
  if (object != nullptr) g_object_unref(object);
  object = nullptr;
}

// A write the device does not take. Its writer waits until the timer ends
// it, or until the node goes first; whichever comes first completes it.
struct Stall {
  explicit Stall(UMockdevIoctlClient* c) : client(c) { g_object_ref(client); }
  ~Stall() { g_object_unref(client); }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  void End(int error) {
    const std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    Complete(client, -1, error);
  }

  std::mutex mutex;
  UMockdevIoctlClient* client;
  bool ended = false;
};

gboolean OnStallOver(gpointer data) {
  (*static_cast<std::shared_ptr<Stall>*>(data))->End(ETIMEDOUT);
  return G_SOURCE_REMOVE;
}

void DropStall(gpointer data) {
  delete static_cast<std::shared_ptr<Stall>*>(data);
}

}  // namespace

// One appearance of a probe as a hidraw device. Nodes live as long as the
// bus, so that handles opened on a node whose device has gone keep getting
// "no device".
struct HidrawNode {
  HidrawBus::State* bus = nullptr;
  size_t probe = 0;
  const Probe* identity = nullptr;  // which probe of the rig it was made for
  uint32_t generation = 0;
  bool present = true;
  std::string interface_path;  // sysfs paths, "/sys/devices/..."
  std::string hid_path;
  std::string raw_path;
  std::string devnode;  // "/dev/hidrawN"
  int master = -1;      // the pty side that the device writes to; umockdev's own
  uint32_t input_size = 0;
  std::vector<uint8_t> descriptor;
  bool descriptor_unreadable = false;
  UMockdevIoctlBase* handler = nullptr;
  std::vector<std::pair<std::shared_ptr<Stall>, GSource*>> stalls;

  void HandleIoctl(UMockdevIoctlClient* client);
  void HandleWrite(UMockdevIoctlClient* client);
  void HoldWrite(UMockdevIoctlClient* client);
  void SendInputReports();
  void EndStalls(int error);
};

struct HidrawBus::State {
  UsbBus& usb;
  Rig& rig;
  std::vector<std::unique_ptr<HidrawNode>> nodes;  // every node ever made
  std::map<size_t, HidrawNode*> by_probe;          // the probe's present node
  uint32_t next_number = 0;
  // Every handle ever opened on a node. umockdev 0.17 does not tell when one
  // is closed, but its client shows it.
  std::vector<UMockdevIoctlClient*> clients;
  std::chrono::milliseconds stall = kDefaultStall;

  State(UsbBus& u, Rig& r) : usb(u), rig(r) {}

  // These three run with the rig's mutex held.
  void Sync(size_t probe);
  void Add(size_t probe);
  void Remove(HidrawNode& node);
};

namespace {

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  static_cast<HidrawNode*>(user_data)->HandleIoctl(client);
  return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  static_cast<HidrawNode*>(user_data)->HandleWrite(client);
  return TRUE;
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  HidrawNode* node = static_cast<HidrawNode*>(user_data);
  const std::lock_guard lock(node->bus->rig.mutex());
  node->bus->clients.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

}  // namespace

void HidrawNode::HandleIoctl(UMockdevIoctlClient* client) {
  const std::lock_guard lock(bus->rig.mutex());
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (umockdev_ioctl_client_get_request(client)) {
    case HIDIOCGRDESCSIZE: {
      if (!present) return Complete(client, -1, ENODEV);
      UMockdevIoctlData* size = Resolve(arg, 0, sizeof(int));
      if (size == nullptr) return Complete(client, -1, EFAULT);
      const auto value = static_cast<int>(descriptor.size());
      std::memcpy(size->data, &value, sizeof value);
      Complete(client, 0, 0);
      g_object_unref(size);
      return;
    }
    case HIDIOCGRDESC: {
      if (!present) return Complete(client, -1, ENODEV);
      if (descriptor_unreadable) return Complete(client, -1, EIO);
      UMockdevIoctlData* out = Resolve(arg, 0, sizeof(hidraw_report_descriptor));
      if (out == nullptr) return Complete(client, -1, EFAULT);
      uint32_t asked = 0;
      std::memcpy(&asked, out->data + offsetof(hidraw_report_descriptor, size), sizeof asked);
      if (asked > kLongestDescriptor) {
        g_object_unref(out);
        return Complete(client, -1, EINVAL);
      }
      const size_t count = std::min<size_t>(asked, descriptor.size());
      std::memcpy(out->data + offsetof(hidraw_report_descriptor, value), descriptor.data(), count);
      Complete(client, 0, 0);
      g_object_unref(out);
      return;
    }
    default:
      return Complete(client, -1, ENOTTY);
  }
}

void HidrawNode::HandleWrite(UMockdevIoctlClient* client) {
  const std::lock_guard lock(bus->rig.mutex());
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const size_t count = arg->data_len > 0 ? static_cast<size_t>(arg->data_len) : 0;
  if (!present) return Complete(client, -1, ENODEV);
  if (count < kShortestWrite || count > kLongestWrite) return Complete(client, -1, EINVAL);
  const uint8_t* wire = arg->data;
  size_t wire_count = count;
  if (wire[0] == 0) {
    ++wire;
    --wire_count;
  }
  switch (bus->rig.HidWrite(HidrawBus::kFrontEnd, probe, wire, static_cast<uint32_t>(wire_count))) {
    case Rig::HidOutcome::kFailed:
      return Complete(client, -1, present ? EPIPE : ENODEV);
    case Rig::HidOutcome::kStalled:
      return HoldWrite(client);
    case Rig::HidOutcome::kDone:
      break;
  }
  SendInputReports();
  Complete(client, static_cast<long>(count), 0);
}

void HidrawNode::HoldWrite(UMockdevIoctlClient* client) {
  // Ended ones need no more keeping.
  std::erase_if(stalls, [](auto& entry) {
    if (!g_source_is_destroyed(entry.second)) return false;
    g_source_unref(entry.second);
    return true;
  });
  auto stall = std::make_shared<Stall>(client);
  GSource* source = g_timeout_source_new(static_cast<guint>(bus->stall.count()));
  g_source_set_callback(source, OnStallOver, new std::shared_ptr<Stall>(stall), DropStall);
  // The handler runs on umockdev's worker thread, whose context is its own.
  g_source_attach(source, g_main_context_get_thread_default());
  stalls.emplace_back(std::move(stall), source);
}

void HidrawNode::SendInputReports() {
  if (!present) return;
  for (std::vector<uint8_t>& report : bus->rig.HidInputReports(HidrawBus::kFrontEnd, probe)) {
    // A report always has the size its descriptor gives, and hidraw hands
    // it over whole.
    report.resize(input_size, 0);
    if (report.empty()) continue;
    // A full queue drops the report, as hidraw's does.
    const ssize_t written = ::write(master, report.data(), report.size());
    static_cast<void>(written);
  }
}

void HidrawNode::EndStalls(int error) {
  for (auto& [stall, source] : stalls) {
    stall->End(error);
    if (!g_source_is_destroyed(source)) g_source_destroy(source);
    g_source_unref(source);
  }
  stalls.clear();
}

void HidrawBus::State::Sync(size_t index) {
  Probe* probe = index < rig.probe_count() ? &rig.probe(index) : nullptr;
  const auto it = by_probe.find(index);
  HidrawNode* node = it != by_probe.end() ? it->second : nullptr;
  const bool wanted = probe != nullptr && probe->plugged && probe->mode() == ProbeMode::kHid &&
                      !usb.RecordPath(index).empty();
  if (node != nullptr &&
      (!wanted || node->identity != probe || node->generation != probe->bus_generation)) {
    Remove(*node);
    node = nullptr;
  }
  if (wanted && node == nullptr) Add(index);
}

void HidrawBus::State::Add(size_t index) {
  const Probe& probe = rig.probe(index);
  const std::string usb_path = usb.RecordPath(index);
  const std::string usb_name = usb_path.substr(usb_path.rfind('/') + 1);
  const uint32_t number = next_number++;
  const std::string raw_name = "hidraw" + std::to_string(number);
  char hid_name[32];
  std::snprintf(hid_name, sizeof hid_name, "%04X:%04X:%04X.%04X", kBusUsb, probe.vendor_id,
                probe.ProductId(), (number + 1) & 0xFFFF);
  char hid_id[32];
  std::snprintf(hid_id, sizeof hid_id, "%04X:%08X:%08X", kBusUsb, probe.vendor_id,
                probe.ProductId());

  auto node = std::make_unique<HidrawNode>();
  node->bus = this;
  node->probe = index;
  node->identity = &probe;
  node->generation = probe.bus_generation;
  node->interface_path = usb_path + "/" + usb_name + ":1.0";
  node->hid_path = node->interface_path + "/" + hid_name;
  node->raw_path = node->hid_path + "/hidraw/" + raw_name;
  node->devnode = "/dev/" + raw_name;
  node->input_size = probe.hid_input_size;
  node->descriptor = ReportDescriptor(probe);
  node->descriptor_unreadable = probe.hid_descriptor_unreadable;

  std::string record;
  record += "P: " + DevicePath(node->interface_path) + "\n";
  record += "E: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: SUBSYSTEM=usb\n";
  record += "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=03\\n\n\n";
  record += "P: " + DevicePath(node->hid_path) + "\n";
  record += "E: DRIVER=hid-generic\nE: SUBSYSTEM=hid\n";
  record += std::string("E: HID_ID=") + hid_id + "\n";
  record += "E: HID_NAME=Simulated probe\n";
  record += "E: HID_UNIQ=" + std::to_string(index) + "\n";
  record += "H: report_descriptor=" + Hex(node->descriptor) + "\n\n";
  record += "P: " + DevicePath(node->raw_path) + "\n";
  record += "N: " + raw_name + "\nE: DEVNAME=" + node->devnode + "\nE: SUBSYSTEM=hidraw\n";
  UMockdevTestbed* testbed = usb.testbed();
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("umockdev refused a hidraw record: " + message);
  }
  // The hidraw device's link to its HID device, which the enumeration reads
  // the IDs through when it filters by them.
  umockdev_testbed_set_attribute_link(testbed, node->raw_path.c_str(), "device", "../..");
  node->master = umockdev_testbed_get_dev_fd(testbed, node->devnode.c_str());
  // The device must never wait for a reader: a report that does not fit
  // is dropped.
  if (node->master >= 0) fcntl(node->master, F_SETFL, fcntl(node->master, F_GETFL) | O_NONBLOCK);

  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
  g_signal_connect(node->handler, "handle-write", G_CALLBACK(OnWrite), node.get());
  g_signal_connect(node->handler, "client-connected", G_CALLBACK(OnConnected), node.get());
  if (!umockdev_testbed_attach_ioctl(testbed, node->devnode.c_str(), node->handler, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    Unref(node->handler);
    throw std::runtime_error("umockdev refused the hidraw handler: " + message);
  }
  by_probe[index] = node.get();
  nodes.push_back(std::move(node));
}

void HidrawBus::State::Remove(HidrawNode& node) {
  node.present = false;
  node.EndStalls(ENODEV);
  by_probe.erase(node.probe);
  UMockdevTestbed* testbed = usb.testbed();
  umockdev_testbed_remove_device(testbed, node.raw_path.c_str());
  umockdev_testbed_remove_device(testbed, node.hid_path.c_str());
  umockdev_testbed_remove_device(testbed, node.interface_path.c_str());
  // umockdev keeps the node of a removed device; a gone device cannot be
  // opened.
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(root) / node.devnode.substr(1), ignored);
  g_free(root);
}

HidrawBus::HidrawBus(UsbBus& usb, Rig& rig) : state_(std::make_unique<State>(usb, rig)) {
  State* state = state_.get();
  rig.WatchSwitches(this, [state](size_t index) {
    // A probe pulled out loses its hidraw records before its USB record.
    const bool gone = !state->rig.probe(index).plugged;
    if (gone) state->Sync(index);
    state->usb.Follow(index);
    if (!gone) state->Sync(index);
  });
  Refresh();
}

HidrawBus::~HidrawBus() {
  State& s = *state_;
  s.rig.UnwatchSwitches(this);
  {
    const std::lock_guard lock(s.rig.mutex());
    for (auto& node : s.nodes) node->EndStalls(ETIMEDOUT);
  }
  // Detaching stops the handlers, which take the rig's mutex on the worker
  // thread: the mutex must not be held here.
  for (auto& node : s.nodes) {
    umockdev_testbed_detach_ioctl(s.usb.testbed(), node->devnode.c_str(), nullptr);
  }
  for (auto& node : s.nodes) Unref(node->handler);
  for (UMockdevIoctlClient*& client : s.clients) Unref(client);
}

void HidrawBus::Refresh() {
  State& s = *state_;
  {
    // Records under a USB record go before it does: umockdev takes a removed
    // record's folders but leaves the nodes and class links below it.
    const std::lock_guard lock(s.rig.mutex());
    std::vector<HidrawNode*> leaving;
    for (auto& [index, node] : s.by_probe) {
      if (index >= s.rig.probe_count() || !s.rig.probe(index).plugged) leaving.push_back(node);
    }
    for (HidrawNode* node : leaving) s.Remove(*node);
  }
  s.usb.Refresh();
  const std::lock_guard lock(s.rig.mutex());
  for (size_t i = 0; i < s.rig.probe_count(); ++i) s.Sync(i);
}

std::vector<size_t> HidrawBus::ListOrder() const {
  const std::lock_guard lock(state_->rig.mutex());
  std::vector<std::pair<std::string, size_t>> listed;
  for (const auto& [index, node] : state_->by_probe) listed.emplace_back(node->raw_path, index);
  std::sort(listed.begin(), listed.end());
  std::vector<size_t> order;
  for (const auto& [path, index] : listed) order.push_back(index);
  return order;
}

bool HidrawBus::OpenHandlesSettleAt(size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      const std::lock_guard lock(state_->rig.mutex());
      const auto open = std::count_if(
          state_->clients.begin(), state_->clients.end(),
          [](UMockdevIoctlClient* client) { return umockdev_ioctl_client_get_connected(client); });
      if (static_cast<size_t>(open) == count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void HidrawBus::SetStallTime(std::chrono::milliseconds stall) {
  const std::lock_guard lock(state_->rig.mutex());
  state_->stall = stall;
}

}  // namespace lorvex::sim
