// Resource and control identifiers of the updater's dialogs.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_FWLOAD_DIALOG 102
#define IDR_MAINFRAME 128

// Main dialog controls.
#define IDC_STATUS_LOG 1005
#define IDC_DOWNLOAD 1009
#define IDC_BROWSE_FIRMWARE 1010
#define IDC_PROGRESS 1013
#define IDC_CHECK_FIRMWARE 1014
#define IDC_CHECK_VOICE 1015
#define IDC_CHECK_DATABASE 1016
#define IDC_FIRMWARE_PATH 1017
#define IDC_BROWSE_VOICE 1018
#define IDC_BROWSE_DATABASE 1019
#define IDC_VOICE_PATH 1020
#define IDC_DATABASE_PATH 1021
#define IDC_EXIT 1022
#define IDC_CHECK_RADAR 1023
#define IDC_BROWSE_RADAR 1024
#define IDC_RADAR_PATH 1025
#define IDC_CHECK_WIFI 1026
#define IDC_WIFI_PATH 1027
#define IDC_BROWSE_WIFI 1028

// Group boxes and static texts carry no id of their own.
#define IDC_STATIC (-1)

// System-menu command of the About item.
#define ID_SYSMENU_ABOUT 0x0010
