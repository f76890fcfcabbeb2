// qv-label: x86
// Routing of host trap ids: the documented ids as a table, and every one of the 65536 ids
// against a plain restatement of the ranges.
#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "x86/trap.h"

namespace {

using x86::TrapAction;
using x86::TrapRoute;

// One id with the route expected for it. What index means depends on the action: a vector, an IRQ
// line, a timer slot or a hook number, and 0 for the actions that carry none.
struct TrapCase {
    const char* name;
    uint16_t id;
    TrapAction action;
    uint16_t index;
};

TEST(TrapRouting, DocumentedIds)
{
    // The rows sit on the edges of the ranges. The index counts from the start of its range: 0x09
    // is IRQ 1, 0x11F is timer 15, and 0x278 - 0x200 is hook 120.
    const TrapCase cases[] = {
        {"vector 0",                         0x00,   TrapAction::Interrupt,       0x00  },
        {"vector 7",                         0x07,   TrapAction::Interrupt,       0x07  },
        {"IRQ 0 default handling",           0x08,   TrapAction::DefaultIrq,      0     },
        {"IRQ 1 default handling",           0x09,   TrapAction::DefaultIrq,      1     },
        {"IRQ 7 default handling",           0x0F,   TrapAction::DefaultIrq,      7     },
        {"vector 10h",                       0x10,   TrapAction::Interrupt,       0x10  },
        {"DOS services",                     0x21,   TrapAction::Interrupt,       0x21  },
        {"DPMI",                             0x31,   TrapAction::Interrupt,       0x31  },
        {"vector FFh",                       0xFF,   TrapAction::Interrupt,       0xFF  },
        {"end of a guest call",              0x100,  TrapAction::GuestCallReturn, 0     },
        {"just above the guest-call return", 0x101,  TrapAction::Invalid,         0     },
        {"below the timer range",            0x10F,  TrapAction::Invalid,         0     },
        {"timer callback 0",                 0x110,  TrapAction::TimerReturn,     0     },
        {"timer callback 15",                0x11F,  TrapAction::TimerReturn,     15    },
        {"above the timer range",            0x120,  TrapAction::Invalid,         0     },
        {"trap 150h",                        0x150,  TrapAction::Invalid,         0     },
        {"below the hooks",                  0x1FF,  TrapAction::Invalid,         0     },
        {"hook 0",                           0x200,  TrapAction::Hook,            0     },
        {"hook 120",                         0x278,  TrapAction::Hook,            120   },
        {"the last id",                      0xFFFF, TrapAction::Hook,            0xFDFF},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({:04X})", c.name, c.id));
        const TrapRoute r = x86::route_trap(c.id);
        // The action is compared as an int, so a failure prints its number.
        EXPECT_EQ(int(r.action), int(c.action));
        EXPECT_EQ(fmt::format("{:04X}", r.index), fmt::format("{:04X}", c.index));
    }
}

TEST(TrapRouting, EveryIdHasOneRoute)
{
    // The counter is wider than an id: a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        TrapRoute want;
        // The mask 0xF8 picks out 0x08 to 0x0F. Within 16 bits, the later test against 0xFE00
        // holds from 0x200 up, so what falls through to Invalid is 0x101 to 0x10F and 0x120 to
        // 0x1FF.
        if (id <= 0xFF)
            want = (id & 0xF8) == 0x08 ? TrapRoute{TrapAction::DefaultIrq, uint16_t(id & 7)}
                                       : TrapRoute{TrapAction::Interrupt, uint16_t(id)};
        else if (id == 0x100)
            want = {TrapAction::GuestCallReturn, 0};
        else if ((id & 0xFFF0) == 0x110)
            want = {TrapAction::TimerReturn, uint16_t(id & 0xF)};
        else if (id & 0xFE00)
            want = {TrapAction::Hook, uint16_t(id - 512)};
        else
            want = {TrapAction::Invalid, 0};
        // An assertion ends the loop at the first wrong id, where an expectation could report
        // thousands.
        ASSERT_TRUE(x86::route_trap(uint16_t(id)) == want) << fmt::format("id {:04X}", id);
    }
}

} // namespace
