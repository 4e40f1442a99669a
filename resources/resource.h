// Numbers of the program's resources, controls and commands.
#pragma once

#include "platform/framework/resources.h"

constexpr unsigned IDD_ABOUTBOX = 100;        // about box template
constexpr unsigned IDS_ABOUTBOX = 101;        // "ﾊﾞｰｼﾞｮﾝ情報(&A)..."
constexpr unsigned IDD_EXTRACT_DIALOG = 102;  // main dialog template
constexpr unsigned IDR_MAINFRAME = 128;       // application icon
constexpr unsigned IDB_BANNER = 130;          // title banner of the main dialog

constexpr int IDC_AVI_PATH = 1000;
constexpr int IDC_WAVE_PATH = 1001;
constexpr int IDC_WAVE_BUFFER = 1002;
constexpr int IDC_CHANNELS = 1003;
constexpr int IDC_RATE = 1004;
constexpr int IDC_BITS = 1005;
constexpr int IDC_BROWSE_AVI = 1006;
constexpr int IDC_BROWSE_WAVE = 1007;
constexpr int IDC_EXTRACT = 1008;
constexpr int IDC_STATIC = -1;

// System command of the about item; the system's own commands are 0xF000 up.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// The program's resources, for vexlo::fw::SetResourceTable.
const vexlo::fw::ResourceTable& VexloResources();
