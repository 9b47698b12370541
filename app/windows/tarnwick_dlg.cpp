// SPDX-License-Identifier: MIT OR Apache-2.0
#include "tarnwick_dlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>

#include <memory>

#include "messages.h"
#include "resource.h"

using lorvex::tarnwick::kBarColour;
using lorvex::tarnwick::ProgressByTime;
using lorvex::tarnwick::StatusPicture;
using lorvex::tarnwick::Updater;
using lorvex::tarnwick::UpdateWorker;

namespace {

constexpr int kFirstPicture = IDB_STATUS_SUCCESS;

COLORREF BarColour() {
  return RGB(kBarColour.red, kBarColour.green, kBarColour.blue);
}

// What the worker thread takes with it.
struct WorkerStart {
  CTarnwickDlg* dialog;
  HWND window;
  UpdateWorker worker;
};

std::string ChooseFirmwareFile() {
  char file[MAX_PATH] = "";
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.lpstrFilter = "Firmware (*.bin)\0*.bin\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  // A cancelled dialog leaves the buffer empty.
  GetOpenFileNameA(&dialog);
  return file;
}

bool AskYesNo(HWND owner, const std::string& question, const std::string& path) {
  const std::string text = question + "\n\n" + path;
  return MessageBoxA(owner, text.c_str(), "Tarnwick", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

CTarnwickDlg::CTarnwickDlg(HINSTANCE instance) : instance_(instance) {
  large_icon_ =
      static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  small_icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  choose_file_ = ChooseFirmwareFile;
  ask_ = [this](const std::string& question, const std::string& path) {
    return AskYesNo(window_, question, path);
  };
  // Lines come from either thread: the debugger output takes them where
  // they are written, the log control on the window thread.
  log_.SetSink([this](const char* line) {
    OutputDebugStringA(line);
    if (window_ != nullptr) SendMessageA(window_, kAppendLog, 0, reinterpret_cast<LPARAM>(line));
  });
}

CTarnwickDlg::~CTarnwickDlg() {
  if (window_ != nullptr && !modal_) DestroyWindow(window_);
  for (HBITMAP picture : pictures_) {
    if (picture != nullptr) DeleteObject(picture);
  }
  if (large_icon_ != nullptr) DestroyIcon(large_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

INT_PTR CTarnwickDlg::DoModal() {
  modal_ = true;
  const INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_TARNWICK_DIALOG), nullptr,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  return result;
}

HWND CTarnwickDlg::Create() {
  modal_ = false;
  return CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_TARNWICK_DIALOG), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CTarnwickDlg::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* dialog = reinterpret_cast<CTarnwickDlg*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CTarnwickDlg*>(lparam);
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    dialog->window_ = window;
  }
  if (dialog == nullptr) return FALSE;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    dialog->window_ = nullptr;
    return FALSE;
  }
  return dialog->Handle(message, wparam, lparam);
}

INT_PTR CTarnwickDlg::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(large_icon_);
    case WM_TIMER:
      OnTimer(wparam);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      OnCommand(LOWORD(wparam));
      return TRUE;
    case kAppendLog:
      OnAppendLog(reinterpret_cast<const char*>(lparam));
      return TRUE;
    case kWorkerStarted:
      OnWorkerStarted();
      return TRUE;
    case kWorkerFinished:
      OnWorkerFinished(wparam != 0);
      return TRUE;
    case WM_DESTROY:
      ShowPicture(nullptr);  // the control's copy of the picture goes with it
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL CTarnwickDlg::OnInitDialog() {
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  SendDlgItemMessageW(window_, IDC_LOG, EM_SETLIMITTEXT, 0, 0);  // 0: as much as it can hold
  // A bar drawn by the visual style keeps the style's colour; the update's
  // green needs the classic drawing, which a style name naming no style gives.
  SetWindowTheme(GetDlgItem(window_, IDC_PROGRESS), L" ", L" ");
  SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
  SetBarPosition(0);
  for (int i = 0; i < 3; ++i) {
    pictures_[i] = static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(kFirstPicture + i),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  }
  ShowPicture(core_.picture());

  char path[MAX_PATH + 64] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    std::string file(path, length);
    file.erase(file.find_last_of('\\') + 1);
    file += kDefaultFirmware;
    const DWORD attributes = GetFileAttributesA(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetDlgItemTextA(window_, IDC_FIRMWARE, file.c_str());
      const auto end = static_cast<WPARAM>(GetWindowTextLengthW(GetDlgItem(window_, IDC_FIRMWARE)));
      SendDlgItemMessageW(window_, IDC_FIRMWARE, EM_SETSEL, end, static_cast<LPARAM>(end));
    }
  }
  return TRUE;  // the dialog manager gives the focus to the first tab stop
}

bool CTarnwickDlg::OnPaint() {
  if (!IsIconic(window_)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, large_icon_);
  EndPaint(window_, &paint);
  return true;
}

void CTarnwickDlg::OnCommand(int id) {
  switch (id) {
    case IDC_BROWSE:
      OnBrowse();
      break;
    case IDC_UPDATE:
      OnUpdateFirmware();
      break;
    case IDC_CLEAR:
      OnClear();
      break;
    case IDOK:
    case IDCANCEL:  // Enter, Escape and the close box
      End(id);
      break;
    default:
      break;
  }
}

void CTarnwickDlg::OnBrowse() {
  SetDlgItemTextA(window_, IDC_FIRMWARE, choose_file_().c_str());
}

void CTarnwickDlg::OnClear() {
  SetDlgItemTextW(window_, IDC_LOG, L"");
  core_.Clear();
  ShowPicture(core_.picture());
}

void CTarnwickDlg::OnUpdateFirmware() {
  if (close_pending_) return;
  Updater::Step step = core_.PressUpdate(FieldText());
  if (step == Updater::Step::kIgnored) return;
  ShowPicture(core_.picture());
  if (step == Updater::Step::kAskToFinish) {
    step = core_.AnswerFinish(ask_(lorvex::tarnwick::kFinishQuestion, core_.firmware_path()));
    ShowPicture(core_.picture());
  }
  if (step != Updater::Step::kStart) return;

  auto start = std::make_unique<WorkerStart>(WorkerStart{this, window_, core_.MakeWorker()});
  worker_running_ = true;
  HANDLE thread = CreateThread(nullptr, 0, WorkerMain, start.get(), 0, nullptr);
  if (thread == nullptr) {
    // No thread, no update: the window ends it as the worker would have.
    log_.Write("%s", lorvex::tarnwick::kFailed);
    OnWorkerFinished(false);
    return;
  }
  start.release();  // the thread's now
  // Nobody waits for the thread: it tells the window when it is done.
  CloseHandle(thread);
}

DWORD WINAPI CTarnwickDlg::WorkerMain(LPVOID parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  const HWND window = start->window;
  const bool succeeded =
      start->worker.Run([window] { SendMessageW(window, kWorkerStarted, 0, 0); });
  // The window stays until this message is handled: closing it while the
  // worker runs only hides it.
  PostMessageW(window, kWorkerFinished, succeeded ? 1 : 0, 0);
  return 0;
}

void CTarnwickDlg::OnWorkerStarted() {
  KillTimer(window_, kProgressTimer);
  SetBarColour();
  SetBarPosition(core_.progress().Start(ProgressByTime::Clock::now()));
  SetTimer(window_, kProgressTimer, static_cast<UINT>(ProgressByTime::kTimerPeriod.count()),
           nullptr);
}

void CTarnwickDlg::OnWorkerFinished(bool succeeded) {
  core_.UpdateEnded(succeeded);
  ShowPicture(core_.picture());
  SetBarColour();
  KillTimer(window_, kProgressTimer);
  SetBarPosition(ProgressByTime::Finish());
  worker_running_ = false;
  if (close_pending_) End(pending_result_);
}

void CTarnwickDlg::OnTimer(UINT_PTR id) {
  if (id != kProgressTimer) return;
  SetBarPosition(core_.progress().Tick(BarPosition(), ProgressByTime::Clock::now()));
}

void CTarnwickDlg::OnAppendLog(const char* line) {
  const HWND control = GetDlgItem(window_, IDC_LOG);
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(control));
  SendMessageW(control, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
  const auto new_end = static_cast<WPARAM>(GetWindowTextLengthW(control));
  SendMessageW(control, EM_SETSEL, new_end, static_cast<LPARAM>(new_end));
}

void CTarnwickDlg::End(INT_PTR result) {
  if (worker_running_) {
    // A firmware update is never cut short: the window goes away now and
    // ends once the worker has finished.
    close_pending_ = true;
    pending_result_ = result;
    ShowWindow(window_, SW_HIDE);
    return;
  }
  ended_ = true;
  if (modal_) {
    EndDialog(window_, result);
  } else {
    ShowWindow(window_, SW_HIDE);
  }
}

void CTarnwickDlg::ShowPicture(StatusPicture which) {
  ShowPicture(pictures_[which - kFirstPicture]);
}

void CTarnwickDlg::ShowPicture(HBITMAP picture) {
  const auto previous = reinterpret_cast<HBITMAP>(SendDlgItemMessageW(
      window_, IDC_STATUS, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
  // The control hands back what it showed: the template's bitmap, which it
  // loaded itself, or the premultiplied copy it takes of a bitmap with
  // alpha. Either is released here; ours stay for the next time.
  bool ours = previous == nullptr;
  for (HBITMAP p : pictures_) ours = ours || previous == p;
  if (!ours) DeleteObject(previous);
}

void CTarnwickDlg::SetBarColour() {
  SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(BarColour()));
}

int CTarnwickDlg::BarPosition() const {
  return static_cast<int>(SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_GETPOS, 0, 0));
}

void CTarnwickDlg::SetBarPosition(int position) {
  SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// The whole text: the core refuses a path longer than the MAX_PATH
// characters less one that it takes.
std::string CTarnwickDlg::FieldText() const {
  const HWND field = GetDlgItem(window_, IDC_FIRMWARE);
  // The length may be told too long (double-byte code pages), never too short.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(field)) + 1, '\0');
  const int length = GetWindowTextA(field, text.data(), static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}
