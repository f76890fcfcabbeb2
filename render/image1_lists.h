// The render lists and the object map: OList, the small PROPList and FXOList, TList, the
// per-frame wall and flat objects, and the object map's tile chains; the eleven hooks and the
// routines behind them that the ray caster and object collection call directly.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void OListAdd(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void OListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void OPROPListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void PROPListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void FXOListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void TListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CreateWall(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CreateFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CreateTopFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void OMapDelete(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void OMapInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Comparator links (guest link addresses) by 3 x category of the new object + category of the
// listed one; 0 means no call.
inline constexpr uint32_t OLIST_COMPARATORS[9] = {0x59934, 0x5A2F8, 0x59D28, 0x5A2F8, 0x5A1D0,
                                                  0x5A7F0, 0x59D28, 0x5A7F0, 0x5A1D0};
inline constexpr uint32_t OPROP_COMPARATORS[9] = {0x59934, 0x5A2F8, 0x59D28, 0x5A2F8, 0x5A1D0,
                                                  0x5A7F0, 0x59D28, 0x5A7F0, 0};
inline constexpr uint32_t PROP_COMPARATOR = 0x5A1D0;
inline constexpr uint32_t FX_COMPARATOR = 0x59934;

// An insert into a list at its capacity, or one whose walk finds a cycle, writes nothing.
// The inserts that call comparators leave `out` "continue", or the comparator's stop, in
// which case no list field has been written for the new node.
void olist_add(Image1Ref o, uint32_t object, uint32_t level);
void olist_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object,
                  uint32_t key_object);
void oprop_list_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object);
void sorted_list_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object,
                        uint32_t comparator_link, const SmallList& list);
void tlist_insert(Image1Ref o, uint32_t tile_key, uint32_t level);
// True when made; false when the object table is full (object_count still grows by one).
bool create_flat(Image1Ref o, uint32_t type, uint32_t level, bool top);
bool create_wall(Image1Ref o, uint32_t type, uint32_t level);
void omap_insert(Image1Ref o, uint32_t object);
void omap_delete(Image1Ref o, uint32_t object);

} // namespace game::image1
