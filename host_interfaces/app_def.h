#pragma once

// Application-wide constants.
struct AppDef {
    static constexpr int TAB_ID_EXPLORE = 3;
};
