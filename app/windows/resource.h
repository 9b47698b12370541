// SPDX-License-Identifier: MIT OR Apache-2.0
// Resource identifiers of the Windows Tarnwick: its dialog template, the
// controls in it, the status bitmaps and the application icon. Shared by the
// resource script, the dialog procedure and the tests.
#pragma once

#define IDD_TARNWICK_DIALOG 102

#define IDB_STATUS_SUCCESS 129  // white tick on a green disc
#define IDB_STATUS_IDLE 130     // white bar on a blue disc
#define IDB_STATUS_FAILURE 131  // white cross on a red disc
#define IDR_MAINFRAME 133       // the application icon

#define IDC_FIRMWARE 1000
#define IDC_BROWSE 1001
#define IDC_LOG 1002
#define IDC_UPDATE 1003
#define IDC_CLEAR 1004
#define IDC_STATUS 1005
#define IDC_PROGRESS 1006

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
