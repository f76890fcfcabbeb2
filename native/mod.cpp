// The registration table. A row's native stays empty until its native is built; boot then lets
// the game's own routine run at that address.
#include "native/mod.h"

#include "frontend/gamepad_hooks.h"
#include "frontend/present_hooks.h"
#include "frontend/tarn_death.h"
#include "logic/runtime.h"
#include "logic/tarn_collision.h"
#include "logic/tarn_menus.h"
#include "logic/tarn_movement.h"
#include "logic/tarn_save_name.h"
#include "logic/tarn_targeting.h"
#include "logic/tarn_update.h"
#include "render/image1_backdrop.h"
#include "render/image1_flat.h"
#include "render/image1_frame.h"
#include "render/image1_geometry.h"
#include "render/image1_lists.h"
#include "render/image1_objects.h"
#include "render/image1_project.h"
#include "render/image1_props.h"
#include "render/image1_rays.h"
#include "render/image1_scene.h"
#include "render/image1_sight.h"
#include "render/image1_wall.h"
#include "render/qvdraw.h"
#include "sound/sound_hooks.h"

namespace game {

namespace {

// The native stands in for the whole call: when it finishes, the emulated return takes the return
// address off the stack and then as many stack arguments as the pops column gives. That number has
// to match what the game's callers push, or the emulated stack pointer is wrong after the call. In
// this table a row with a nonzero pop count also lists four register arguments: Image1::atan64k
// has 4 and 1, five arguments in all, and Sounds::QVsosPlaySample has 4 and 5, nine in all. A
// change to one of the two columns needs a look at the other.
constexpr HookExit RET = HookExit::Return;
// Control goes on at a chosen address instead of going back to the caller, so no emulated return
// runs and the pops column is 0 in each such row. Neither name nor link identifies a row by
// itself: Tarn::ControllerMenuWrap fills five rows with five links, and link 0x65D34 stands in row
// 17 with RET and again in row 111 with this exit. Among the rows with this exit, only
// Tarn::SmallStepOpening sets the result flag. They all come after row 93, in the part that is
// left out when the verifier is present.
constexpr HookExit ELSEWHERE = HookExit::Elsewhere;
// Rows 80 and 86, Tarn::MoveMonster and Tarn::UpdateObjects, leave this way. The routine's own
// epilogue restores the registers and returns, so an emulated return on top of it would take a
// second return address off the stack; the pops column is 0 in both. Both rows lie within the
// first 93, where position matters: a row inserted after row 50 would push Tarn::ShadeMenuBox from
// 93 to 94, out of the part installed when verifying, unless REPLACED_ROUTINE_ROWS rises to 94
// together with HOOK_ROW_COUNT to 122.
constexpr HookExit EPILOGUE = HookExit::Epilogue;
// For rows whose address is known when the table is compiled: 118 of the 121 rows use it, each
// with a nonzero link. The link and trap columns have to agree, because a row with this value and
// link 0 would name no place to hook. None is the enumerator with value 0, and std::array accepts
// fewer initialisers than elements, so raising HOOK_ROW_COUNT without adding a row still compiles:
// the last element then has a null name, link 0, exit Return and this trap value. Too many rows,
// by contrast, do not compile.
constexpr ReturnTrapSlot NO_TRAP = ReturnTrapSlot::None;
// Row 109, Tarn::OptionsReturn, uses this slot. Its link column is 0 because the address exists
// only once boot has made the slot and stored it in the Machine; the link then follows by
// subtracting 0x400000. A slot at 0x900000, for example, gives link 0x500000. Links are unsigned
// 32-bit values, so a slot below 0x400000 would wrap round to a very large link instead of going
// negative. The row's place in the table sets when it is registered, not where in memory it lies.
constexpr ReturnTrapSlot OPTIONS = ReturnTrapSlot::Options;
// Row 112, Image1::MenuOverlay, uses this slot. The value selects one Machine field and that field
// holds one slot, so a trap value can serve one row only: giving it to a second row would send
// both to the same address. A new return-trap row therefore needs its own enumerator and its own
// field. The row comes straight after row 111, Image1::MenuRender, which has an ordinary link and
// leaves with ELSEWHERE. Both lie beyond row 93, so a run with the verifier present has neither of
// them.
constexpr ReturnTrapSlot MENU = ReturnTrapSlot::MenuRender;
// Row 115, Video::NativePublish, uses this slot, straight after Video::NativePresent in row 114.
// Like the other two trap rows it has no register arguments, no result and no pops, so its
// emulated return takes off a return address and nothing more. To switch such a row off, empty its
// native and keep the row. Deleting it would renumber rows 116 to 121 as 115 to 120 and, with
// HOOK_ROW_COUNT still at 121, leave a zero-filled element at the end of the table.
constexpr ReturnTrapSlot PUBLISH = ReturnTrapSlot::Publish;

} // namespace

// clang-format off
const HookTable HOOK_TABLE = {{
//   name                             link     regs result exit    pops trap     native    row
    {"Sounds::BootSOS",               0x6654C, 4, true,  RET,       0, NO_TRAP, Sounds::BootSOS}, // 1
    {"Sounds::QVsosInitSystem",       0x66954, 4, true,  RET,       4, NO_TRAP, Sounds::QVsosInitSystem}, // 2
    {"Sounds::QVsosUnInitSystem",     0x66B84, 4, true,  RET,       0, NO_TRAP, Sounds::QVsosUnInitSystem}, // 3
    {"Sounds::QVsosSetPatchBanks",    0x66C00, 4, true,  RET,       0, NO_TRAP, Sounds::QVsosSetPatchBanks}, // 4
    {"Sounds::QVsosPlaySample",       0x66C3C, 4, true,  RET,       5, NO_TRAP, Sounds::QVsosPlaySample}, // 5
    {"Sounds::SampleStop",            0x66CE8, 4, true,  RET,       0, NO_TRAP, Sounds::SampleStop}, // 6
    {"Sounds::SampleDone",            0x66D20, 4, true,  RET,       0, NO_TRAP, Sounds::SampleDone}, // 7
    {"Sounds::SetSampleVolume",       0x66D4C, 4, true,  RET,       0, NO_TRAP, Sounds::SetSampleVolume}, // 8
    {"Sounds::SetSamplePanVol",       0x66D8C, 4, true,  RET,       0, NO_TRAP, Sounds::SetSamplePanVol}, // 9
    {"Sounds::SampleMasterVolume",    0x66DE8, 4, true,  RET,       0, NO_TRAP, Sounds::SampleMasterVolume}, // 10
    {"Sounds::QVsosPlaySong",         0x66DEC, 4, true,  RET,       0, NO_TRAP, Sounds::QVsosPlaySong}, // 11
    {"Sounds::MidiMasterVolume",      0x66E3C, 4, true,  RET,       0, NO_TRAP, Sounds::MidiMasterVolume}, // 12
    {"Sounds::SongPause",             0x66E4C, 4, true,  RET,       0, NO_TRAP, Sounds::SongPause}, // 13
    {"Sounds::SongResume",            0x66E5C, 4, true,  RET,       0, NO_TRAP, Sounds::SongResume}, // 14
    {"Sounds::SongDone",              0x66E6C, 4, true,  RET,       0, NO_TRAP, Sounds::SongDone}, // 15
    {"Sounds::SongEnd",               0x66E84, 4, true,  RET,       0, NO_TRAP, Sounds::SongEnd}, // 16
    {"Image1::Render",                0x65D34, 2, false, RET,       0, NO_TRAP, Image1::Render}, // 17
    {"Image1::OMapInsert",            0x584C0, 2, false, RET,       0, NO_TRAP, Image1::OMapInsert}, // 18
    {"Image1::OMapDelete",            0x581DC, 2, false, RET,       0, NO_TRAP, Image1::OMapDelete}, // 19
    {"Image1::ShadeDistance",         0x5F94C, 2, true,  RET,       0, NO_TRAP, Image1::ShadeDistance}, // 20
    {"Image1::FogDistance",           0x5F984, 2, true,  RET,       0, NO_TRAP, Image1::FogDistance}, // 21
    {"Image1::DrawFlat",              0x63760, 3, false, RET,       0, NO_TRAP, Image1::DrawFlat}, // 22
    {"Image1::DrawTopFlat",           0x64534, 3, false, RET,       0, NO_TRAP, Image1::DrawTopFlat}, // 23
    {"Image1::DrawMaskFlat",          0x63D9C, 3, false, RET,       0, NO_TRAP, Image1::DrawMaskFlat}, // 24
    {"Image1::DrawBackdrop",          0x5F45C, 4, false, RET,       0, NO_TRAP, Image1::DrawBackdrop}, // 25
    {"Image1::YSlope",                0x5FA84, 4, true,  RET,       1, NO_TRAP, Image1::YSlope}, // 26
    {"Image1::FixedRotate",           0x596E4, 4, false, RET,       2, NO_TRAP, Image1::FixedRotate}, // 27
    {"Image1::DrawWall",              0x5FADC, 2, false, RET,       0, NO_TRAP, Image1::DrawWall}, // 28
    {"Image1::DrawPackWall",          0x60C70, 2, false, RET,       0, NO_TRAP, Image1::DrawPackWall}, // 29
    {"Image1::DrawMaskWall",          0x603AC, 2, false, RET,       0, NO_TRAP, Image1::DrawMaskWall}, // 30
    {"Image1::RayCast",               0x5CBF8, 1, false, RET,       0, NO_TRAP, Image1::RayCast}, // 31
    {"Image1::CheckTile",             0x5C5C8, 1, false, RET,       0, NO_TRAP, Image1::CheckTile}, // 32
    {"Image1::CameraInit",            0x597EC, 4, false, RET,       1, NO_TRAP, Image1::CameraInit}, // 33
    {"Image1::RenderInit",            0x59874, 2, false, RET,       0, NO_TRAP, Image1::RenderInit}, // 34
    {"Image1::SetViewHorizon",        0x5F42C, 1, false, RET,       0, NO_TRAP, Image1::SetViewHorizon}, // 35
    {"Image1::CVRotate",              0x59774, 4, false, RET,       1, NO_TRAP, Image1::CVRotate}, // 36
    {"Image1::atan64k",               0x598E4, 4, true,  RET,       1, NO_TRAP, Image1::atan64k}, // 37
    {"Image1::Distance",              0x5F9A0, 4, true,  RET,       1, NO_TRAP, Image1::Distance}, // 38
    {"Image1::XSlope",                0x650B8, 4, true,  RET,       1, NO_TRAP, Image1::XSlope}, // 39
    {"Image1::RenderBackground",      0x5F598, 1, false, RET,       0, NO_TRAP, Image1::RenderBackground}, // 40
    {"Image1::RenderScene",           0x65B98, 1, false, RET,       0, NO_TRAP, Image1::RenderScene}, // 41
    {"Image1::RenderObject",          0x65A60, 3, false, RET,       0, NO_TRAP, Image1::RenderObject}, // 42
    {"Image1::RWCPlot",               0x62C28, 4, true,  RET,       3, NO_TRAP, Image1::RWCPlot}, // 43
    {"Image1::NewPoint",              0x62CB0, 4, true,  RET,       3, NO_TRAP, Image1::NewPoint}, // 44
    {"Image1::FindPoint",             0x64B4C, 4, true,  RET,       4, NO_TRAP, Image1::FindPoint}, // 45
    {"Image1::ConnectPoints",         0x650F0, 2, true,  RET,       0, NO_TRAP, Image1::ConnectPoints}, // 46
    {"Image1::RenderWall",            0x62E0C, 2, false, RET,       0, NO_TRAP, Image1::RenderWall}, // 47
    {"Image1::RenderFlat",            0x65744, 2, false, RET,       0, NO_TRAP, Image1::RenderFlat}, // 48
    {"Image1::RenderTopFlat",         0x658D4, 2, false, RET,       0, NO_TRAP, Image1::RenderTopFlat}, // 49
    {"Image1::RenderProp",            0x630AC, 2, false, RET,       0, NO_TRAP, Image1::RenderProp}, // 50
    {"Image1::DrawMaskProp",          0x61960, 3, false, RET,       0, NO_TRAP, Image1::DrawMaskProp}, // 51
    {"Image1::DrawPackProp",          0x61DC0, 3, false, RET,       0, NO_TRAP, Image1::DrawPackProp}, // 52
    {"Image1::DrawPackInvis",         0x62368, 3, false, RET,       0, NO_TRAP, Image1::DrawPackInvis}, // 53
    {"Image1::DrawPackAura",          0x627E8, 4, false, RET,       0, NO_TRAP, Image1::DrawPackAura}, // 54
    {"Image1::CreateFlat",            0x5BAB8, 3, true,  RET,       0, NO_TRAP, Image1::CreateFlat}, // 55
    {"Image1::CreateTopFlat",         0x5BB88, 3, true,  RET,       0, NO_TRAP, Image1::CreateTopFlat}, // 56
    {"Image1::OListAdd",              0x5B4F0, 3, false, RET,       0, NO_TRAP, Image1::OListAdd}, // 57
    {"Image1::OListInsert",           0x5AE60, 3, false, RET,       0, NO_TRAP, Image1::OListInsert}, // 58
    {"Image1::CreateWall",            0x5B77C, 3, true,  RET,       0, NO_TRAP, Image1::CreateWall}, // 59
    {"Image1::TListInsert",           0x5B58C, 3, false, RET,       0, NO_TRAP, Image1::TListInsert}, // 60
    {"Image1::CheckObjects",          0x5BC5C, 2, true,  RET,       0, NO_TRAP, Image1::CheckObjects}, // 61
    {"Image1::CheckAbove",            0x5C028, 2, false, RET,       0, NO_TRAP, Image1::CheckAbove}, // 62
    {"Image1::CheckBelow",            0x5C2FC, 2, false, RET,       0, NO_TRAP, Image1::CheckBelow}, // 63
    {"Image1::TileSight",             0x5D5A8, 2, true,  RET,       0, NO_TRAP, Image1::TileSight}, // 64
    {"Image1::RaySight",              0x5D6D4, 4, true,  RET,       3, NO_TRAP, Image1::RaySight}, // 65
    {"Image1::FXOListInsert",         0x5B3A0, 2, false, RET,       0, NO_TRAP, Image1::FXOListInsert}, // 66
    {"Image1::PROPListInsert",        0x5B250, 2, false, RET,       0, NO_TRAP, Image1::PROPListInsert}, // 67
    {"Image1::OPROPListInsert",       0x5B068, 2, false, RET,       0, NO_TRAP, Image1::OPROPListInsert}, // 68
    {"__STOSD",                       0x77D97, 4, true,  RET,       0, NO_TRAP, runtime::STOSD}, // 69
    {"RANDOM",                        0x68AD0, 0, true,  RET,       0, NO_TRAP, runtime::RANDOM}, // 70
    {"RND",                           0x6731C, 1, true,  RET,       0, NO_TRAP, runtime::RND}, // 71
    {"memset2",                       0x664C4, 4, false, RET,       1, NO_TRAP, runtime::memset2}, // 72
    {"memcpy2",                       0x664EC, 4, false, RET,       2, NO_TRAP, runtime::memcpy2}, // 73
    {"Tarn::MakeMissileList",         0x2DBA8, 1, false, RET,       0, NO_TRAP, Tarn::MakeMissileList}, // 74
    {"Tarn::CollSwimFlat",            0x41C4C, 4, true,  RET,       0, NO_TRAP, Tarn::CollSwimFlat}, // 75
    {"Tarn::CollFlat",                0x41B30, 4, false, RET,       0, NO_TRAP, Tarn::CollFlat}, // 76
    {"Tarn::CollTopFlat",             0x41978, 4, true,  RET,       0, NO_TRAP, Tarn::CollTopFlat}, // 77
    {"Tarn::FindTarget",              0x2AB30, 3, false, RET,       0, NO_TRAP, Tarn::FindTarget}, // 78
    {"Tarn::MoveObject",              0x33ED0, 4, false, RET,       0, NO_TRAP, Tarn::MoveObject}, // 79
    {"Tarn::MoveMonster",             0x47B90, 4, false, EPILOGUE,  0, NO_TRAP, Tarn::MoveMonster}, // 80
    {"Tarn::Turn",                    0x2AD6C, 4, true,  RET,       0, NO_TRAP, Tarn::Turn}, // 81
    {"Tarn::SightPerson",             0x2A9B0, 4, false, RET,       0, NO_TRAP, Tarn::SightPerson}, // 82
    {"Tarn::TrackTarget",             0x344E0, 4, false, RET,       0, NO_TRAP, Tarn::TrackTarget}, // 83
    {"Tarn::PathCheck",               0x44EF4, 3, true,  RET,       0, NO_TRAP, Tarn::PathCheck}, // 84
    {"Tarn::UpdatePCObject",          0x34488, 2, false, RET,       0, NO_TRAP, Tarn::UpdatePCObject}, // 85
    {"Tarn::UpdateObjects",           0x348C4, 2, false, EPILOGUE,  0, NO_TRAP, Tarn::UpdateObjects}, // 86
    {"Tarn::DrawMonitor",             0x2A37C, 4, false, RET,       2, NO_TRAP, Tarn::DrawMonitor}, // 87
    {"Tarn::DrawHGFXBitMap",          0x2A624, 4, false, RET,       2, NO_TRAP, Tarn::DrawHGFXBitMap}, // 88
    {"Tarn::DrawXScaleGlow",          0x29524, 4, false, RET,       4, NO_TRAP, Tarn::DrawXScaleGlow}, // 89
    {"Tarn::DrawXScaleAim",           0x29260, 4, false, RET,       2, NO_TRAP, Tarn::DrawXScaleAim}, // 90
    {"TEXT_STR",                      0x675D4, 1, false, RET,       0, NO_TRAP, qvdraw::TEXT_STR}, // 91
    {"TEXT_LEN",                      0x67589, 2, true,  RET,       0, NO_TRAP, qvdraw::TEXT_LEN}, // 92
    {"Tarn::ShadeMenuBox",            0x4E2BC, 4, false, RET,       2, NO_TRAP, Tarn::ShadeMenuBox}, // 93
    {"Tarn::ControllerMenuWrap",      0x4E9EA, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuWrap}, // 94
    {"Tarn::ControllerMenuWrap",      0x54F18, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuWrap}, // 95
    {"Tarn::ControllerMenuWrap",      0x4F5AB, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuWrap}, // 96
    {"Tarn::ControllerMenuWrap",      0x5595C, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuWrap}, // 97
    {"Tarn::ControllerMenuWrap",      0x5403D, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuWrap}, // 98
    {"Tarn::ControllerTitlePointer",  0x54C20, 3, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerTitlePointer}, // 99
    {"Tarn::ControllerMenuPointer",   0x4E690, 2, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerMenuPointer}, // 100
    {"Tarn::RequestedPauseOptions",   0x4E82A, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::RequestedPauseOptions}, // 101
    {"Tarn::RequestedTitleOptions",   0x54D97, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::RequestedTitleOptions}, // 102
    {"Tarn::QuitToDosYN",             0x4E390, 1, true,  RET,       0, NO_TRAP, Tarn::QuitToDosYN}, // 103
    {"Tarn::AutomaticSaveName",       0x4FBAC, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::AutomaticSaveName}, // 104
    {"Tarn::NativeOptions",           0x53DDC, 1, false, ELSEWHERE, 0, NO_TRAP, Tarn::NativeOptions}, // 105
    {"Tarn::ControllerOptionsRows",   0x53F08, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerOptionsRows}, // 106
    {"Tarn::ControllerOptionsSelect", 0x544EF, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::ControllerOptionsSelect}, // 107
    {"Tarn::ControllerHelp",          0x51FE8, 1, false, RET,       0, NO_TRAP, Tarn::ControllerHelp}, // 108
    {"Tarn::OptionsReturn",           0,       0, false, RET,       0, OPTIONS, Tarn::OptionsReturn}, // 109
    {"Tarn::NativeHud",               0x1899C, 3, false, RET,       0, NO_TRAP, Tarn::NativeHud}, // 110
    {"Image1::MenuRender",            0x65D34, 2, false, ELSEWHERE, 0, NO_TRAP, Image1::MenuRender}, // 111
    {"Image1::MenuOverlay",           0,       0, false, RET,       0, MENU,    Image1::MenuOverlay}, // 112
    {"Image1::NativeTint",            0x5F8E0, 4, false, RET,       2, NO_TRAP, Image1::NativeTint}, // 113
    {"Video::NativePresent",          0x6B3F0, 2, false, ELSEWHERE, 0, NO_TRAP, Video::NativePresent}, // 114
    {"Video::NativePublish",          0,       0, false, RET,       0, PUBLISH, Video::NativePublish}, // 115
    {"Tarn::NativeDeathMelt",         0x15459, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::NativeDeathMelt}, // 116
    {"Tarn::NativeDeathColumn",       0x1551A, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::NativeDeathColumn}, // 117
    {"Tarn::DeathMenuOverlay",        0x4F042, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::DeathMenuOverlay}, // 118
    {"Tarn::DeathMenuOverlay",        0x4FB13, 0, false, ELSEWHERE, 0, NO_TRAP, Tarn::DeathMenuOverlay}, // 119
    {"Tarn::GamepadInput",            0x12DD4, 1, false, ELSEWHERE, 0, NO_TRAP, Tarn::GamepadInput}, // 120
    {"Tarn::SmallStepOpening",        0x44122, 4, true,  ELSEWHERE, 0, NO_TRAP, Tarn::SmallStepOpening}, // 121
}};
// clang-format on

} // namespace game
