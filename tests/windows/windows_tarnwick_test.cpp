// SPDX-License-Identifier: MIT OR Apache-2.0
// The Win32 Tarnwick, built from its resource template and looked at through
// the Win32 API under wine64: every control against template 102 as the
// window shows it, and the window's answers to its buttons, against the
// simulated probe (the rig's driver front ends sit beside this program).
#include <gtest/gtest.h>
// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"
#include "resource.h"
#include "rig/rig.h"
#include "tarnwick_dlg.h"
#include "temp_folder.h"  // HexRecord and its kin

namespace lorvex::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A firmware image of `length` bytes that no two offsets confuse.
Bytes Pattern(size_t length, uint8_t seed = 0) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return bytes;
}

// Runs the window's messages until `done` holds or `timeout` has passed.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (Clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string WindowTextA(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return name;
}

// A bitmap's pixels as 32-bit BGRA words, top row first.
std::vector<uint32_t> Pixels(HBITMAP bitmap) {
  BITMAP info = {};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return {};
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = info.bmWidth;
  format.bmiHeader.biHeight = -info.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) *
                               static_cast<size_t>(info.bmHeight));
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), pixels.data(),
                             &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != info.bmHeight) return {};
  return pixels;
}

// The pixels of bitmap resource `id`, loaded as the window loads it.
std::vector<uint32_t> ResourcePixels(int id) {
  auto bitmap = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                                IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  std::vector<uint32_t> pixels = Pixels(bitmap);
  if (bitmap != nullptr) DeleteObject(bitmap);
  return pixels;
}

class WindowsTarnwick : public ::testing::Test {
 protected:
  void SetUp() override {
    rig().Reset();
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    Open();
  }
  void TearDown() override {
    if (dialog_) {
      EXPECT_TRUE(PumpUntil([&] { return !dialog_->updating(); }));
    }
    dialog_.reset();
    for (const std::string& file : files_) DeleteFileA(file.c_str());
  }

  void Open() {
    dialog_.reset();
    dialog_ = std::make_unique<CTarnwickDlg>(GetModuleHandleW(nullptr));
    window_ = dialog_->Create();
    ASSERT_NE(window_, nullptr);
  }

  static sim::Rig& rig() { return sim::Rig::Instance(); }
  HWND Item(int id) const { return GetDlgItem(window_, id); }
  std::string LogText() const { return WindowTextA(Item(IDC_LOG)); }
  void SetField(const std::string& text) { SetDlgItemTextA(window_, IDC_FIRMWARE, text.c_str()); }
  void Press(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  // Whether the status control shows bitmap `id`. The control keeps a
  // premultiplied copy of a bitmap with alpha, so it is compared with the
  // bitmap's pixels premultiplied, to the rounding of one step.
  testing::AssertionResult ShowsPicture(int id) const {
    const std::vector<uint32_t> shown = Pixels(
        reinterpret_cast<HBITMAP>(SendMessageW(Item(IDC_STATUS), STM_GETIMAGE, IMAGE_BITMAP, 0)));
    const std::vector<uint32_t> picture = ResourcePixels(id);
    if (picture.empty() || shown.size() != picture.size()) {
      return testing::AssertionFailure()
             << "shows " << shown.size() << " pixels, bitmap " << id << " has " << picture.size();
    }
    for (size_t i = 0; i < picture.size(); ++i) {
      const uint32_t alpha = picture[i] >> 24;
      for (int shift : {0, 8, 16, 24}) {
        const uint32_t channel = (picture[i] >> shift) & 0xff;
        const auto expected = static_cast<int>(shift == 24 ? channel : channel * alpha / 255);
        const auto got = static_cast<int>((shown[i] >> shift) & 0xff);
        if (got < expected - 1 || got > expected + 1) {
          return testing::AssertionFailure()
                 << "pixel " << i << " is " << std::hex << shown[i] << ", bitmap " << std::dec << id
                 << " has " << std::hex << picture[i];
        }
      }
    }
    return testing::AssertionSuccess();
  }
  int BarPosition() const {
    return static_cast<int>(SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0));
  }

  // The colour the bar paints at its middle.
  COLORREF BarColourShown() const {
    const HWND bar = Item(IDC_PROGRESS);
    RECT client;
    GetClientRect(bar, &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP canvas = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(dc, canvas);
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(dc, client.right / 2, client.bottom / 2);
    SelectObject(dc, previous);
    DeleteObject(canvas);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
  }

  bool WaitForOutcome() {
    return PumpUntil([&] { return !dialog_->updating(); }) && BarPosition() == 100;
  }

  // A file beside the test program; removed when the test ends.
  std::string WriteBesideProgram(const std::string& name, const Bytes& bytes) {
    char program[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string path(program);
    path.erase(path.find_last_of('\\') + 1);
    path += name;
    CreateDirectoryA(path.substr(0, path.find_last_of('\\')).c_str(), nullptr);
    return Write(path, bytes);
  }
  // A firmware file of this test in the temporary folder.
  std::string WriteTemporary(const Bytes& bytes) { return Write(TemporaryPath(".bin"), bytes); }
  // One whose name ends in `ending`, holding `text`.
  std::string WriteTemporary(const std::string& ending, const std::string& text) {
    return Write(TemporaryPath(ending), Bytes(text.begin(), text.end()));
  }
  // A path of this test's in the temporary folder, ending in `ending`.
  std::string TemporaryPath(const std::string& ending) {
    char folder[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "tarnwick-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(files_.size()) + "-" + std::to_string(++paths_) + ending;
  }

  std::unique_ptr<CTarnwickDlg> dialog_;
  HWND window_ = nullptr;

 private:
  std::string Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }
  std::vector<std::string> files_;
  int paths_ = 0;
};

// Template 102, control for control: position and size in dialog units.
struct TemplateControl {
  int id;
  const wchar_t* kind;
  LONG type;  // the style's type field (BS_ or SS_ type), or -1
  const wchar_t* text;
  short x, y, width, height;
  DWORD with;     // style bits the control has
  DWORD without;  // style bits it must not have
};

const TemplateControl kTemplate[] = {
    {-1, L"Button", BS_GROUPBOX, L"", 2, 0, 279, 30, 0, WS_TABSTOP},
    {-1, L"Static", SS_LEFT, L"Firmware:", 9, 11, 31, 8, 0, WS_TABSTOP},
    {IDC_FIRMWARE, L"Edit", -1, L"", 46, 9, 197, 12, WS_BORDER | ES_AUTOHSCROLL,
     ES_MULTILINE | ES_READONLY | WS_TABSTOP},
    {IDC_BROWSE, L"Button", BS_PUSHBUTTON, L"...", 247, 8, 29, 14, 0, WS_TABSTOP},
    {-1, L"Button", BS_GROUPBOX, L"", 2, 25, 279, 97, 0, WS_TABSTOP},
    {IDC_LOG, L"Edit", -1, L"", 9, 51, 234, 66,
     WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, ES_READONLY | WS_TABSTOP},
    {IDC_UPDATE, L"Button", BS_PUSHBUTTON, L"UPDATE FIRMWARE", 181, 32, 96, 14, WS_TABSTOP, 0},
    {IDC_CLEAR, L"Button", BS_PUSHBUTTON, L"CLEAR", 247, 51, 29, 14, WS_TABSTOP, 0},
    {-1, L"Static", SS_LEFT, L"Operation    Status:", 245, 72, 33, 15, 0, WS_TABSTOP},
    {IDC_STATUS, L"Static", SS_BITMAP, nullptr, 253, 93, 18, 18, 0, WS_TABSTOP},
    {IDC_PROGRESS, L"msctls_progress32", -1, L"", 9, 32, 167, 14, WS_BORDER | PBS_SMOOTH,
     WS_TABSTOP},
};

// One control of a DLGTEMPLATEEX as the resource holds it.
struct TemplateItem {
  DWORD style = 0;
  short x = 0, y = 0, width = 0, height = 0;
  int id = 0;
  std::wstring kind;
  std::wstring text;      // empty when the title is an ordinal
  int text_ordinal = -1;  // the resource a static's title names
};

// Reads the controls of dialog resource `id` (DLGTEMPLATEEX, with a font).
std::vector<TemplateItem> ReadTemplate(int id, DWORD* style) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  if (found == nullptr) return {};
  const auto* words = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
  size_t at = 0;
  const auto dword = [&] {
    const DWORD value = words[at] | static_cast<DWORD>(words[at + 1]) << 16;
    at += 2;
    return value;
  };
  const auto sz_or_ord = [&](std::wstring* text, int* ordinal) {
    if (words[at] == 0xffff) {
      if (ordinal != nullptr) *ordinal = words[at + 1];
      at += 2;
      return;
    }
    const auto* start = reinterpret_cast<const wchar_t*>(words + at);
    const std::wstring value(start);
    if (text != nullptr) *text = value;
    at += value.size() + 1;
  };
  if (words[0] != 1 || words[1] != 0xffff) return {};
  at = 4;   // version, signature, help ID
  dword();  // extended style
  *style = dword();
  const WORD count = words[at++];
  at += 4;                      // position and size
  sz_or_ord(nullptr, nullptr);  // menu
  sz_or_ord(nullptr, nullptr);  // class
  sz_or_ord(nullptr, nullptr);  // caption
  at += 3;                      // point size, weight, italic and character set
  sz_or_ord(nullptr, nullptr);  // typeface
  static const wchar_t* const kClassOrdinals[] = {L"Button",  L"Edit",      L"Static",
                                                  L"ListBox", L"ScrollBar", L"ComboBox"};
  std::vector<TemplateItem> items;
  for (WORD i = 0; i < count; ++i) {
    at = (at + 1) & ~size_t{1};  // items begin on a DWORD
    TemplateItem item;
    at += 4;  // help ID, extended style
    item.style = dword();
    item.x = static_cast<short>(words[at]);
    item.y = static_cast<short>(words[at + 1]);
    item.width = static_cast<short>(words[at + 2]);
    item.height = static_cast<short>(words[at + 3]);
    at += 4;
    item.id = static_cast<int>(dword());
    int class_ordinal = -1;
    sz_or_ord(&item.kind, &class_ordinal);
    if (class_ordinal >= 0x80 && class_ordinal < 0x86)
      item.kind = kClassOrdinals[class_ordinal - 0x80];
    sz_or_ord(&item.text, &item.text_ordinal);
    at += 1 + (size_t{words[at]} + 1) / 2;  // creation data
    items.push_back(item);
  }
  return items;
}

bool SameKind(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST_F(WindowsTarnwick, Template102HoldsTheControlsControlForControl) {
  DWORD style = 0;
  const std::vector<TemplateItem> items = ReadTemplate(IDD_TARNWICK_DIALOG, &style);
  const DWORD window = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
  EXPECT_EQ(style & window, window);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  ASSERT_EQ(items.size(), std::size(kTemplate));
  for (size_t i = 0; i < items.size(); ++i) {
    const TemplateControl& expected = kTemplate[i];
    const TemplateItem& item = items[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ", control " << expected.id);
    EXPECT_EQ(static_cast<int16_t>(item.id), expected.id);
    EXPECT_PRED2(SameKind, item.kind, expected.kind);
    if (expected.text != nullptr) {
      EXPECT_EQ(item.text, expected.text);
    } else {
      EXPECT_EQ(item.text_ordinal, IDB_STATUS_SUCCESS);
    }
    EXPECT_EQ(item.x, expected.x);
    EXPECT_EQ(item.y, expected.y);
    EXPECT_EQ(item.width, expected.width);
    EXPECT_EQ(item.height, expected.height);
    EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), DWORD{WS_CHILD | WS_VISIBLE});
    EXPECT_EQ(item.style & expected.with, expected.with);
    EXPECT_EQ(item.style & expected.without, 0u);
    if (expected.type >= 0) {
      const DWORD mask = expected.kind == std::wstring(L"Button") ? BS_TYPEMASK : SS_TYPEMASK;
      EXPECT_EQ(static_cast<LONG>(item.style & mask), expected.type);
    }
  }
}

// Dialog units to pixels, as the dialog manager converts a control's
// position and its size.
SIZE DialogPixels(HWND dialog, int width, int height) {
  RECT rect = {0, 0, width, height};
  MapDialogRect(dialog, &rect);
  return {rect.right, rect.bottom};
}

TEST_F(WindowsTarnwick, WindowShowsTemplate102ControlForControl) {
  // The children in creation order are the template's rows.
  std::vector<HWND> children;
  for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  ASSERT_EQ(children.size(), std::size(kTemplate));
  for (size_t i = 0; i < children.size(); ++i) {
    const TemplateControl& expected = kTemplate[i];
    const HWND control = children[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ", control " << expected.id);
    EXPECT_EQ(static_cast<int16_t>(GetDlgCtrlID(control)), expected.id);
    EXPECT_EQ(ClassName(control), expected.kind);
    if (expected.text != nullptr) {
      EXPECT_EQ(WindowText(control), expected.text);
    }
    // The controls may trade WS_BORDER for an edge of their own as they are
    // created; the rest of the style is the template's.
    const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), DWORD{WS_CHILD | WS_VISIBLE});
    EXPECT_EQ(style & expected.with & ~DWORD{WS_BORDER}, expected.with & ~DWORD{WS_BORDER});
    EXPECT_EQ(style & expected.without, 0u);

    const SIZE origin = DialogPixels(window_, expected.x, expected.y);
    // A bitmap static takes its picture's size.
    const SIZE size = expected.id == IDC_STATUS
                          ? SIZE{32, 32}
                          : DialogPixels(window_, expected.width, expected.height);
    RECT shown;
    GetWindowRect(control, &shown);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&shown), 2);
    EXPECT_EQ(shown.left, origin.cx);
    EXPECT_EQ(shown.top, origin.cy);
    EXPECT_EQ(shown.right - shown.left, size.cx);
    EXPECT_EQ(shown.bottom - shown.top, size.cy);
  }
}

TEST_F(WindowsTarnwick, WindowOpensAsTheTemplateAndItsInitialisationSay) {
  EXPECT_EQ(WindowText(window_), L"Tarnwick");
  const auto style = static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE));
  const DWORD with = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  EXPECT_EQ(style & with, with);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_TRUE(GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  const SIZE size = DialogPixels(window_, 283, 125);
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, size.cx);
  EXPECT_EQ(client.bottom, size.cy);

  LOGFONTW font = {};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(font.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
  ReleaseDC(nullptr, screen);

  // Icon 133, large and small.
  for (const auto& [which, metric] :
       {std::pair<WPARAM, int>{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
    auto icon = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, which, 0));
    ICONINFO info = {};
    ASSERT_TRUE(icon != nullptr && GetIconInfo(icon, &info)) << which;
    BITMAP colour = {};
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, GetSystemMetrics(metric)) << which;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }

  // Idle: the bar at 0 of 0 to 100, the blue picture, an empty log whose
  // limit is raised above an edit control's 30,000 characters.
  PBRANGE range = {};
  SendMessageW(Item(IDC_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(BarPosition(), 0);
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_IDLE));
  EXPECT_EQ(LogText(), "");
  EXPECT_GT(SendMessageW(Item(IDC_LOG), EM_GETLIMITTEXT, 0, 0), 30000);
}

// The status pictures as drawn: a 30-pixel disc of the picture's colour
// with its white mark, on a transparent square.
TEST_F(WindowsTarnwick, StatusPicturesAreDiscsOfTheirColours) {
  struct Picture {
    int id;
    uint32_t disc;  // opaque BGRA
    POINT mark;     // a pixel the white mark covers fully
  };
  const Picture pictures[] = {
      {IDB_STATUS_SUCCESS, 0xff22a03cu, {14, 21}},  // the tick's corner
      {IDB_STATUS_IDLE, 0xff1e6ed2u, {16, 16}},
      {IDB_STATUS_FAILURE, 0xffcd2828u, {16, 16}},  // where the cross's strokes meet
  };
  for (const Picture& p : pictures) {
    const std::vector<uint32_t> pixels = ResourcePixels(p.id);
    ASSERT_EQ(pixels.size(), 32u * 32u) << p.id;
    const auto at = [&](LONG x, LONG y) { return pixels[static_cast<size_t>(y * 32 + x)]; };
    EXPECT_EQ(at(0, 0), 0u) << p.id;  // transparent corner
    EXPECT_EQ(at(4, 16), p.disc) << p.id;
    EXPECT_EQ(at(16, 3), p.disc) << p.id;
    EXPECT_EQ(at(p.mark.x, p.mark.y), 0xffffffffu) << p.id;
  }
}

constexpr char kNotFound[] =
    "Not found device,or currently connected Vantrel does not support upgrading to high-speed "
    "JTAG mode!\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(WindowsTarnwick, UpdateRefusesAnEmptyFieldAndAMissingOrUnsuitableProbe) {
  rig().AddProbe();
  Press(IDC_UPDATE);
  EXPECT_TRUE(EndsWith(LogText(), "Please choose the firmware file!\r\n")) << LogText();
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE));
  EXPECT_TRUE(rig().opens.empty());  // the library was not called

  SetField(WriteTemporary(Pattern(64)));
  rig().Reset();  // nothing attached
  Press(IDC_UPDATE);
  EXPECT_TRUE(EndsWith(LogText(), kNotFound)) << LogText();
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE));

  rig().AddProbe().iap_type = 17;
  Press(IDC_CLEAR);
  Press(IDC_UPDATE);
  EXPECT_EQ(LogText().substr(15), kNotFound);
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE));
  EXPECT_FALSE(dialog_->updating());
  EXPECT_TRUE(rig().TransfersOn(2, sim::Direction::kOut).empty());
  EXPECT_EQ(BarPosition(), 0);
}

TEST_F(WindowsTarnwick, SuccessfulUpdateDeliversTheFileAndShowsTheTick) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes file = Pattern(1000, 4);
  SetField(WriteTemporary(file));
  Press(IDC_UPDATE);
  ASSERT_TRUE(dialog_->updating());
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_IDLE));
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_EQ(probe.firmware, file);
  EXPECT_TRUE(probe.update_ended);
  const std::regex lines(
      "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> Begin to update firmware of Vantrel-X\\.\\.\\.\r\n"
      "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> Succeed!\r\n");
  EXPECT_TRUE(std::regex_match(LogText(), lines)) << LogText();
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_SUCCESS));
  EXPECT_EQ(SendMessageW(Item(IDC_PROGRESS), PBM_GETBARCOLOR, 0, 0), RGB(36, 193, 80));
  EXPECT_EQ(BarColourShown(), RGB(36, 193, 80));  // and paints in it
}

TEST_F(WindowsTarnwick, FailedUpdatesShowTheCrossAndLeaveTheWindowUsable) {
  sim::Probe& probe = rig().AddProbe();
  const std::string good = WriteTemporary(Pattern(200));
  char folder[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, folder);
  const struct {
    const char* name;
    std::string path;
    int reject;
  } cases[] = {
      {"rejected chunk", good, 3},
  };
  for (const auto& c : cases) {
    probe.reject_status = c.reject;
    Press(IDC_CLEAR);
    SetField(c.path);
    Press(IDC_UPDATE);
    ASSERT_TRUE(WaitForOutcome()) << c.name;
    EXPECT_TRUE(EndsWith(LogText(), ">> Failed!\r\n")) << c.name << ": " << LogText();
    EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE)) << c.name;
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_UPDATE))) << c.name;
  }
}

// A file the update could not load is refused on the press, before the
// library is called: one line says what is wrong, the probe hears nothing,
// no worker starts, and the window goes on as before.
TEST_F(WindowsTarnwick, FilesTheUpdateCouldNotLoadAreRefusedBeforeAnythingIsSent) {
  using namespace lorvex::tarnwick;
  sim::Probe& probe = rig().AddProbe();
  const Bytes known = Pattern(100, 42);
  const Bytes good_bytes = Pattern(200);
  const std::string good = WriteTemporary(good_bytes);
  char folder[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, folder);
  const Bytes data = Pattern(16);
  std::string wrong_sum = HexRecord(0, 0, data);
  wrong_sum[9] = wrong_sum[9] == '1' ? '2' : '1';  // a data digit, its checksum left as it was
  const struct {
    const char* name;
    std::string path;
    const char* message;
  } cases[] = {
      {"folder", folder, kPathIsFolder},
      {"path longer than the field reads", good + std::string(300, 'x'), kPathTooLong},
      {"missing file", TemporaryPath("-missing.bin"), kFileMissing},
      {"empty file", WriteTemporary("-empty.bin", ""), kFileEmpty},
      {"name without .BIN or .HEX", WriteTemporary(".img", std::string(200, 'x')), kNotAnImage},
      {"LF-only .hex",
       WriteTemporary(".hex", HexRecord(0, 0, data, "\n") + HexRecord(1, 0, {}, "\n")),
       kNotAnImage},
      {"HEX without end record", WriteTemporary(".hex", HexRecord(0, 0, data)), kNotAnImage},
      {"HEX with a wrong checksum", WriteTemporary(".hex", wrong_sum + HexEnd()), kNotAnImage},
      {"HEX that places no data", WriteTemporary(".hex", HexEnd()), kNoImage},
      {"BIN over 524,288 bytes", WriteTemporary(Pattern(524289)), kImageTooLarge},
      {"HEX placing data past 524,288 bytes",
       WriteTemporary(".hex", HexUpper(8) + HexRecord(0, 0, data) + HexEnd()), kImageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.firmware = known;
    rig().transfers.clear();
    rig().opens.clear();
    Press(IDC_CLEAR);
    SetField(c.path);
    Press(IDC_UPDATE);
    EXPECT_FALSE(dialog_->updating());
    const std::string log = LogText();
    EXPECT_TRUE(
        std::regex_match(log.substr(0, 15), std::regex("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> ")))
        << log;
    EXPECT_EQ(log.substr(std::min<size_t>(15, log.size())), std::string(c.message) + "\r\n");
    EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE));
    EXPECT_EQ(BarPosition(), 0);  // no worker moved it
    // The probe is untouched: its firmware as it was, no transfer on any of
    // its pipes, not even an open of the link.
    EXPECT_EQ(probe.firmware, known);
    EXPECT_FALSE(probe.update_started);
    EXPECT_TRUE(rig().transfers.empty());
    EXPECT_TRUE(rig().opens.empty());
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_UPDATE)));
  }

  // The window stays usable: the next press with a good file updates.
  Press(IDC_CLEAR);
  SetField(good);
  Press(IDC_UPDATE);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(EndsWith(LogText(), ">> Succeed!\r\n")) << LogText();
  EXPECT_EQ(probe.firmware, good_bytes);
}

// An update pulled out half-way leaves the probe in its boot loader: the
// window names it, asks, and finishes the update only after a yes.
TEST_F(WindowsTarnwick, AnUpdateCutOffByAnUnplugIsFinishedAfterAYes) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes file = Pattern(3000, 5);
  const std::string path = WriteTemporary(file);
  SetField(path);
  rig().UnplugAtTransfer(40);  // in the middle of the write pass
  Press(IDC_UPDATE);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(EndsWith(LogText(), ">> Failed!\r\n")) << LogText();
  ASSERT_FALSE(probe.plugged);
  ASSERT_LT(probe.firmware.size(), file.size());
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kIap);
  probe.plugged = true;
  Press(IDC_CLEAR);
  rig().transfers.clear();

  std::vector<std::string> asked;
  bool answer = false;
  dialog_->SetQuestion([&](const std::string& question, const std::string& file_path) {
    asked.push_back(question + " " + file_path);
    EXPECT_TRUE(EndsWith(LogText(), std::string(lorvex::tarnwick::kInBootLoader) + "\r\n"));
    return answer;
  });
  Press(IDC_UPDATE);  // declined: nothing is written
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::string(lorvex::tarnwick::kFinishQuestion) + " " + path);
  EXPECT_FALSE(dialog_->updating());
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_FAILURE));
  EXPECT_TRUE(rig().TransfersOn(2, sim::Direction::kOut).empty());

  answer = true;
  Press(IDC_UPDATE);
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(EndsWith(LogText(), ">> Succeed!\r\n")) << LogText();
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_SUCCESS));
  EXPECT_EQ(probe.firmware, file);
  EXPECT_TRUE(probe.update_ended);
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kRv);
}

TEST_F(WindowsTarnwick, OneUpdateAtATimeWithTheBarMovingByTime) {
  rig().AddProbe();
  rig().transfer_delay = std::chrono::microseconds(300);
  SetField(WriteTemporary(Pattern(3000)));
  Press(IDC_UPDATE);
  ASSERT_TRUE(dialog_->updating());
  // The timer moves the bar while the library reports nothing.
  EXPECT_TRUE(PumpUntil([&] { return BarPosition() >= 5 || !dialog_->updating(); }));
  EXPECT_TRUE(dialog_->updating()) << "the update ended before the bar could be seen moving";
  Press(IDC_UPDATE);
  Press(IDC_UPDATE);
  ASSERT_TRUE(WaitForOutcome());
  size_t begins = 0;
  for (size_t at = 0; (at = LogText().find("Begin to update", at)) != std::string::npos; ++at) {
    ++begins;
  }
  EXPECT_EQ(begins, 1u);
  size_t starts = 0;
  for (const auto& t : rig().TransfersOn(2, sim::Direction::kOut)) starts += t.bytes[0] == 0x81;
  EXPECT_EQ(starts, 1u);
}

TEST_F(WindowsTarnwick, ClosingDuringAnUpdateLetsItFinishFirst) {
  sim::Probe& probe = rig().AddProbe();
  rig().transfer_delay = std::chrono::microseconds(300);
  const Bytes file = Pattern(3000, 9);
  SetField(WriteTemporary(file));
  Press(IDC_UPDATE);
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(window_); }, std::chrono::seconds(5)));
  EXPECT_FALSE(dialog_->ended());
  EXPECT_TRUE(dialog_->updating());
  ASSERT_TRUE(PumpUntil([&] { return dialog_->ended(); }));
  EXPECT_EQ(probe.firmware, file);
  EXPECT_TRUE(EndsWith(LogText(), ">> Succeed!\r\n")) << LogText();
}

TEST_F(WindowsTarnwick, LogLinesCarryATimeStampAndEndInCrLf) {
  dialog_->log().Write("%s %d", "value", 7);
  // An empty format is what this line checks, so the compiler's warning
  // about one is off for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  dialog_->log().Write("");
#pragma GCC diagnostic pop
  dialog_->log().Write(nullptr);
  const std::regex lines("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> value 7\r\n\r\n");
  EXPECT_TRUE(std::regex_match(LogText(), lines)) << LogText();
}

TEST_F(WindowsTarnwick, ClearEmptiesTheLogAndShowsIdleWithoutTouchingTheBar) {
  Press(IDC_UPDATE);
  SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, 42, 0);
  ASSERT_FALSE(LogText().empty());
  Press(IDC_CLEAR);
  EXPECT_EQ(LogText(), "");
  EXPECT_TRUE(ShowsPicture(IDB_STATUS_IDLE));
  EXPECT_EQ(BarPosition(), 42);
}

TEST_F(WindowsTarnwick, FileDialogFillsTheFieldAndCancelEmptiesIt) {
  dialog_->SetFileChooser([] { return std::string("C:\\somewhere\\fw.bin"); });
  Press(IDC_BROWSE);
  EXPECT_EQ(WindowTextA(Item(IDC_FIRMWARE)), "C:\\somewhere\\fw.bin");
  dialog_->SetFileChooser([] { return std::string(); });
  Press(IDC_BROWSE);
  EXPECT_EQ(WindowTextA(Item(IDC_FIRMWARE)), "");
}

TEST_F(WindowsTarnwick, DefaultFirmwareFileBesideTheProgramFillsTheField) {
  EXPECT_EQ(WindowTextA(Item(IDC_FIRMWARE)), "");
  const std::string file = WriteBesideProgram(CTarnwickDlg::kDefaultFirmware, Pattern(16));
  Open();
  const std::string field = WindowTextA(Item(IDC_FIRMWARE));
  EXPECT_EQ(field, file);
  DWORD start = 0, end = 0;
  SendMessageW(Item(IDC_FIRMWARE), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, field.size());  // the caret at the end
  EXPECT_EQ(end, field.size());
}

TEST_F(WindowsTarnwick, EnterEscapeAndTheCloseBoxEndTheWindow) {
  for (const WPARAM command : {WPARAM{IDOK}, WPARAM{IDCANCEL}, WPARAM{0}}) {
    Open();
    if (command == 0) {
      SendMessageW(window_, WM_CLOSE, 0, 0);
    } else {
      SendMessageW(window_, WM_COMMAND, command, 0);  // BN_CLICKED is 0
    }
    // The close box's IDCANCEL comes as a posted message.
    EXPECT_TRUE(PumpUntil([&] { return dialog_->ended(); }, std::chrono::seconds(5))) << command;
    EXPECT_FALSE(IsWindowVisible(window_)) << command;
  }
}

}  // namespace
}  // namespace lorvex::test
