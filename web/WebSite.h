#pragma once

// The site kinds, with the component's own values 0 to 8. Only YouTube, Google (Google Video) and
// MyVideo are fed by the program.

enum class TWebSite {
    Baidu = 0,
    BaiduTop = 1,
    Google = 2,
    YouTube = 3,
    Metacafe = 4,
    Tudou = 5,
    Youku = 6,
    VBreak = 7,
    MyVideo = 8
};
