/*
 * Reads the power source from GetSystemPowerStatus and idle time from the last-input tick count. A
 * failed call reports its error text and falls back to mains power or kIdleForever, so unreadable
 * state never triggers a pause.
 */
#include <windows.h>

#include "client/windows_text.hpp"
#include "worker/machine_readings.hpp"

namespace pelorin {
namespace {

class WindowsReadings final : public MachineReadings {
public:
    PowerReading power() override {
        SYSTEM_POWER_STATUS status{};
        if (!GetSystemPowerStatus(&status))
            return PowerReading{PowerSource::mains, "GetSystemPowerStatus: " + windows_error_text(GetLastError())};
        // 128: no system battery; 255: the battery's state is unknown.
        if (status.BatteryFlag != 255 && (status.BatteryFlag & 128) != 0) return PowerReading{PowerSource::no_battery, {}};
        // ACLineStatus 0 means offline (battery) and 1 means online. Any other value counts as
        // mains, with a reason attached.
        switch (status.ACLineStatus) {
            case 0: return PowerReading{PowerSource::battery, {}};
            case 1: return PowerReading{PowerSource::mains, {}};
            default: return PowerReading{PowerSource::mains, "the system does not know its power source"};
        }
    }

    IdleReading idle() override {
        // cbSize must be filled in before the call.
        LASTINPUTINFO last{sizeof(last), 0};
        if (!GetLastInputInfo(&last))
            return IdleReading{kIdleForever, "GetLastInputInfo: " + windows_error_text(GetLastError())};
        // Both are 32-bit tick counts: the difference is right across their wrap every 49.7 days.
        return IdleReading{std::chrono::milliseconds(static_cast<DWORD>(GetTickCount() - last.dwTime)), {}};
    }
};

}  // namespace

// The worker cycle uses this when its timing supplies no readings of its own.
std::unique_ptr<MachineReadings> platform_machine_readings() { return std::make_unique<WindowsReadings>(); }

}  // namespace pelorin
