#pragma once

// The site kinds. The values are the component's own (0 to 8); only YOUTUBE, GOOGLE and MYVIDEO
// are fed by the program.

enum TWebSite { BAIDU, BAIDUTOP, GOOGLE, YOUTUBE, METACAFE, TUDOU, YOUKU, VBREAK, MYVIDEO };
