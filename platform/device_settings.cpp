/*
 * Keeps one settings object, built on the first call and shared by reference.
 */
#include "platform/device_settings.h"

namespace platform {

DeviceSettings& deviceSettings() {
    static DeviceSettings settings;
    return settings;
}

}  // namespace platform
