// qv-label: shell
// discover_root on made-up folder trees: the workspace of a program built below its build folder,
// and the program's own folder for everything else.
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/data_root.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DataRoot, WorkspaceOrTheProgramsFolder)
{
    qvtest::TempDir dir;
    const fs::path t = dir.path();
    // ws: a workspace; ws/inner: a workspace nested in it; fake: the marker is a directory;
    // linked: the marker is a link to a regular file.
    qvtest::write_text_file(t / "ws" / ".quorvane-workspace", "");
    qvtest::write_text_file(t / "ws" / "inner" / ".quorvane-workspace", "");
    fs::create_directories(t / "fake" / ".quorvane-workspace");
    qvtest::write_text_file(t / "target", "");
    fs::create_directories(t / "linked");
    fs::create_symlink(t / "target", t / "linked" / ".quorvane-workspace");

    struct Case {
        const char* name;
        fs::path exe;
        fs::path root;
    };
    const Case cases[] = {
        {"build output",             t / "ws/build/quorvane",               t / "ws"          },
        {"deeper build output",      t / "ws/build/tests/quorvane-fixture", t / "ws"          },
        {"not below build",          t / "ws/bin/quorvane",                 t / "ws/bin"      },
        {"build2 is not build",      t / "ws/build2/quorvane",              t / "ws/build2"   },
        {"nested workspace wins",    t / "ws/inner/build/quorvane",         t / "ws/inner"    },
        {"inner, not below a build", t / "ws/inner/bin/quorvane",           t / "ws/inner/bin"},
        {"marker is a directory",    t / "fake/build/quorvane",             t / "fake/build"  },
        {"marker through a link",    t / "linked/build/quorvane",           t / "linked"      },
        {"no workspace",             t / "apps/quorvane",                   t / "apps"        },
        {"dot segments",             t / "ws/x/../build/quorvane",          t / "ws"          },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::discover_root(c.exe), c.root.lexically_normal());
    }
}

} // namespace
