// SPDX-License-Identifier: MIT OR Apache-2.0
#include "gang.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "flash_image.h"
#include "interrupt.h"
#include "platform.h"
#include "probe.h"
#include "trace.h"

extern char** environ;

namespace lorvex::cli {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The descriptor on which a child writes its progress reports.
constexpr int kChildReportFd = 3;
// Pipe ends are moved above the descriptors a child is given, so that no
// dup2 onto the same number leaves close-on-exec set.
constexpr int kFirstPrivateFd = 10;

// A pipe whose two ends close on exec; {read, write}.
std::array<int, 2> MakePipe() {
  int raw[2];
  if (pipe(raw) != 0) throw Failure(EX_OSERR, "Could not create a pipe for a child process.");
  std::array<int, 2> ends{};
  for (size_t i = 0; i < 2; ++i) {
    ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kFirstPrivateFd);
    close(raw[i]);
  }
  return ends;
}

struct Child {
  ProbeFacts probe;
  pid_t pid = -1;
  // Parent's read ends: stdout (its JSON document), stderr, progress reports.
  std::array<int, 3> fds{-1, -1, -1};
  std::array<std::string, 3> received;
  size_t report_read = 0;  // progress text already taken as lines
  std::string label = "start";
  uint32_t done = 0;
  uint32_t total = 0;
  int last_tenth = -1;
  Clock::time_point started;
  Clock::time_point label_started;
  double seconds = 0;
  int exit_code = -1;
  json document;
  std::string error;
};

std::string OwnExecutable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Failure(EX_OSERR, "Could not find the lorvex executable to run per probe.");
  return self.string();
}

void Spawn(Child& child, const std::string& exe, const Context& context,
           const FlashOptions& options) {
  std::vector<std::string> args{exe,      "--probe",       std::to_string(child.probe.index),
                                "--json", "--progress-fd", std::to_string(kChildReportFd)};
  if (context.verbose) args.emplace_back("-v");
  args.insert(args.end(), {"flash", "--chip", std::to_string(options.chip_type), options.image});
  if (!options.verify) args.emplace_back("--no-verify");
  if (!options.preserve) args.emplace_back("--no-preserve");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::array<std::array<int, 2>, 3> pipes{MakePipe(), MakePipe(), MakePipe()};
  const int targets[3] = {STDOUT_FILENO, STDERR_FILENO, kChildReportFd};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (size_t i = 0; i < 3; ++i)
    posix_spawn_file_actions_adddup2(&actions, pipes[i][1], targets[i]);
  // Each child in a process group of its own: an interruption reaches it
  // once, from this process, and not a second time from the terminal, which
  // would end its flash half-way.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned =
      posix_spawn(&child.pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (size_t i = 0; i < 3; ++i) {
    close(pipes[i][1]);
    child.fds[i] = pipes[i][0];
  }
  child.started = child.label_started = Clock::now();
  if (spawned != 0) {
    child.pid = -1;
    for (int& fd : child.fds) {
      close(fd);
      fd = -1;
    }
    child.exit_code = EX_OSERR;
    child.error = fmt::format("Could not start a process for probe {}.", child.probe.index);
  }
  if (child.pid > 0) ForwardInterruptionTo(child.pid);
  Trace("probe {}: child process {}", child.probe.index, child.pid);
}

// Takes the complete report lines that arrived; true when the display changed.
bool TakeReports(Child& child) {
  std::string& text = child.received[2];
  bool changed = false;
  for (size_t end; (end = text.find('\n', child.report_read)) != std::string::npos;) {
    const std::string_view line(text.data() + child.report_read, end - child.report_read);
    child.report_read = end + 1;
    std::string label;
    uint32_t done = 0;
    uint32_t total = 0;
    if (!ParseReportLine(line, label, done, total)) continue;
    if (label != child.label) {
      child.label = label;
      child.label_started = Clock::now();
      child.last_tenth = -1;
    }
    child.done = done;
    child.total = total;
    changed = true;
  }
  return changed;
}

// One line per probe: redrawn in place on a terminal, a plain line per
// tenth of each step otherwise.
class GangDisplay {
 public:
  GangDisplay(ProgressOutput output, std::vector<Child>& children)
      : style_(output.style), children_(children) {
    if (style_ == ProgressStyle::kBar) {
      const int width = TerminalWidth();
      for (const Child& c : children_) fmt::print(stderr, "{}\n", Line(c, width));
      std::fflush(stderr);
    }
  }

  void Update(Child& child) {
    if (style_ == ProgressStyle::kLines && child.total != 0) {
      const int tenth = static_cast<int>(uint64_t{child.done} * 10 / child.total);
      if (tenth == child.last_tenth) return;
      child.last_tenth = tenth;
      fmt::print(stderr, "probe {}: {}\n", child.probe.index,
                 PlainText(child.label, child.done, child.total));
      std::fflush(stderr);
    }
    if (style_ == ProgressStyle::kBar && Clock::now() - last_redraw_ >= kRedrawInterval) Redraw();
  }

  void Finished(const Child& child) {
    if (style_ == ProgressStyle::kLines) {
      fmt::print(stderr, "probe {}: {}\n", child.probe.index,
                 child.exit_code == 0 ? "done" : "failed");
      std::fflush(stderr);
    }
    if (style_ == ProgressStyle::kBar) Redraw();
  }

 private:
  // One line per probe, never as wide as the terminal: a wrapped line would
  // throw the redraw's count of lines off.
  static std::string Line(const Child& c, int width) {
    const std::string head = fmt::format("probe {:<3}", c.probe.index);
    std::string line;
    if (c.exit_code >= 0) {
      line = fmt::format("{} {}", head, c.exit_code == 0 ? "done" : "FAILED");
    } else if (c.total == 0) {
      line = fmt::format("{} {}", head, c.label);
    } else {
      const double seconds = std::chrono::duration<double>(Clock::now() - c.label_started).count();
      const int room = width > 0 ? std::max(1, width - static_cast<int>(head.size()) - 1) : 0;
      line = fmt::format("{} {}", head, BarText(c.label, c.done, c.total, seconds, room));
    }
    if (width > 0 && static_cast<int>(line.size()) > width - 1) {
      line.resize(static_cast<size_t>(std::max(0, width - 1)));
    }
    return line;
  }

  void Redraw() {
    last_redraw_ = Clock::now();
    const int width = TerminalWidth();
    std::string text = fmt::format("\x1b[{}A", children_.size());
    for (const Child& c : children_) text += fmt::format("\r\x1b[K{}\n", Line(c, width));
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  // Reports come per group of packets from every probe; a terminal needs
  // far fewer redraws than that.
  static constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
  ProgressStyle style_;
  std::vector<Child>& children_;
  Clock::time_point last_redraw_{};
};

void Reap(Child& child);

// Reads every child's output as it comes until all of them have closed it; a
// child that has let go of its output is reaped at once, so that its result
// shows while the others go on.
void Collect(std::vector<Child>& children, GangDisplay& display) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, size_t>> owners;  // child, stream
    for (size_t c = 0; c < children.size(); ++c) {
      for (size_t s = 0; s < 3; ++s) {
        if (children[c].fds[s] < 0) continue;
        fds.push_back({children[c].fds[s], POLLIN, 0});
        owners.emplace_back(c, s);
      }
    }
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(EX_OSERR, "Lost the output of the per-probe processes.");
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Child& child = children[owners[i].first];
      const size_t stream = owners[i].second;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        child.received[stream].append(buffer, static_cast<size_t>(n));
        if (stream == 2 && TakeReports(child)) display.Update(child);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(fds[i].fd);
      child.fds[stream] = -1;
      // A child's time ends when it lets go of its output, not when the
      // slowest of the others does.
      if (child.fds == std::array<int, 3>{-1, -1, -1}) {
        child.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
        Reap(child);
        display.Finished(child);
      }
    }
  }
}

void Reap(Child& child) {
  if (child.pid < 0) return;
  const pid_t pid = child.pid;
  child.pid = -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  StopForwardingTo(pid);
  child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : EX_SOFTWARE;
  try {
    child.document = json::parse(child.received[0]);
  } catch (const json::exception&) {
    child.document = json::object();
  }
  if (child.exit_code == 0) return;
  if (child.document.contains("error")) {
    child.error = child.document["error"].get<std::string>();
  } else if (WIFSIGNALED(status)) {
    child.error = fmt::format("The process for probe {} ended by signal {}.", child.probe.index,
                              WTERMSIG(status));
  } else {
    child.error = fmt::format("The process for probe {} ended with exit code {}.",
                              child.probe.index, child.exit_code);
  }
}

}  // namespace

void FlashAllCommand(Context& context, const FlashOptions& options) {
  // Each child opens its own probe; the parent opens none, so that no child
  // waits for it.
  // A bad image fails here once, not in every child.
  LoadFlashImage(options.image);
  const std::vector<ProbeFacts> probes = FindProbes();
  if (probes.empty()) throw Failure(EX_UNAVAILABLE, "No probe found. Connect the probes by USB.");
  const std::string exe = OwnExecutable();
  const HoldInterruptions hold(
      "stopping when the probes' flashes end: stopping now would leave their chips "
      "half-written. Interrupt again to stop them at once.",
      "Stopped during the flashes: the chips' flash may be half-written. Each probe's "
      "process said what it left; flash again.");
  std::vector<Child> children(probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    children[i].probe = probes[i];
    Spawn(children[i], exe, context, options);
  }
  context.Say("Flashing {} on {} probe{}.\n", options.image, probes.size(),
              probes.size() == 1 ? "" : "s");
  GangDisplay display(context.progress(), children);
  for (const Child& child : children) {
    if (child.exit_code >= 0) display.Finished(child);  // it never started
  }
  Collect(children, display);
  for (Child& child : children) {
    if (context.verbose) {
      for (size_t at = 0, end; (end = child.received[1].find('\n', at)) != std::string::npos;
           at = end + 1) {
        fmt::print(stderr, "probe {}: {}\n", child.probe.index,
                   std::string_view(child.received[1]).substr(at, end - at));
      }
    }
  }

  json results = json::array();
  const Child* first_failed = nullptr;
  size_t failed = 0;
  context.Say("\n{:<6} {:<7} {:<7} {:>8} {:>8}\n", "PROBE", "LINK", "RESULT", "BYTES", "TIME");
  for (const Child& child : children) {
    const bool ok = child.exit_code == 0;
    json entry = {{"index", child.probe.index},
                  {"link", LinkName(child.probe.link)},
                  {"ok", ok},
                  {"exit_code", child.exit_code},
                  {"seconds", child.seconds}};
    std::string bytes = "-";
    if (child.document.contains("flash")) {
      entry["flash"] = child.document["flash"];
      if (ok) bytes = std::to_string(child.document["flash"].value("bytes", 0));
    }
    if (!ok) {
      entry["error"] = child.error;
      ++failed;
      if (first_failed == nullptr) first_failed = &child;
    }
    results.push_back(entry);
    context.Say("{:<6} {:<7} {:<7} {:>8} {:>6.1f} s{}\n", child.probe.index,
                LinkName(child.probe.link), ok ? "ok" : "FAILED", bytes, child.seconds,
                ok ? "" : "  " + child.error);
  }
  context.report["probes"] = results;
  if (hold.held() != 0) {
    EndByHeldInterruption(hold.held(), fmt::format("the flashes had ended: {} of {} probes "
                                                   "flashed.",
                                                   children.size() - failed, children.size()));
  }
  if (first_failed != nullptr) {
    throw Failure(first_failed->exit_code,
                  fmt::format("{} of {} probes failed; the first, probe {}: {}", failed,
                              children.size(), first_failed->probe.index, first_failed->error));
  }
  context.Say("All {} probes flashed{}.\n", children.size(), options.verify ? " and verified" : "");
}

}  // namespace lorvex::cli
