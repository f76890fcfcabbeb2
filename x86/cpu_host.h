// What the interpreter needs from the emulated machine: interrupt vectors and the host interrupt
// service, the host trap 0F FF, and port I/O. The Machine implements it; tests use fakes.
#pragma once

#include <cstdint>

#include "x86/stop.h"

namespace x86 {

struct Cpu;

struct PmVector {
    uint16_t selector = 0x08;
    uint32_t offset = 0;
};

class CpuHost {
public:
    virtual ~CpuHost() = default;
    // Protected-mode vector n; boot's default is (0x08, 0xF0000 + 8n).
    virtual PmVector pm_vector(uint8_t n) = 0;
    // Host service for software interrupt n on the Cpu registers.
    virtual void interrupt(StepResult& out, Cpu& cpu, uint8_t n) = 0;
    // Host trap 0F FF with its 16-bit id; x86::route_trap (x86/trap.h) says what the id asks for.
    virtual void host_trap(StepResult& out, Cpu& cpu, uint16_t id) = 0;
    // Port read; the executor keeps the low 8, 16 or 32 bits.
    virtual uint32_t port_in(uint16_t port, uint8_t size) = 0;
    // Port write of size 1, 2 or 4 with the value masked to the size.
    virtual void port_out(uint16_t port, uint8_t size, uint32_t value) = 0;
};

} // namespace x86
