// Ids of the launcher's Windows resources and of the controls of its dialog,
// shared by the resource script and the window's code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_LAUNCHER 102
#define IDB_BACKGROUND 133
#define IDB_BUTTON_NORMAL 137
#define IDB_BUTTON_HOT 138
#define IDB_BUTTON_PRESSED 139

#define IDC_BACKGROUND 1001
#define IDC_NEWS 1002
#define IDC_PROGRESS 1004
#define IDC_STATUS 1007
