#pragma once
// Kinds of organisation configuration text, and the environments a configuration centre runs in.

namespace korvanecore {

// The kinds of text an organisation configuration holds.
enum class ConfType {
    APP,  // the desktop application's settings
};

enum class KRVEnvironment {
    APP,  // the desktop application
};

}  // namespace korvanecore
