#pragma once
// Resource numbers, shared by vellora.rc and the code (windres reads this file too: #defines only).
#define kIconApp 1
#define kIconFileTxt 101
#define kIconFileLdap 102
#define kIconClearRed 103
#define kIconFilterApply 104
#define kIconFilterRemove 105
