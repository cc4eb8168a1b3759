/*
 * Drives the image, menu, tray and resources command sets through page calls and checks the
 * objects they create on the recording backend. Each created object gets a resource id (rid) that
 * later calls pass back. The tests check how images are read from pixels, bytes and files, how
 * menus are built, nested and edited, and how popups and clicks become page events. They also
 * check that a page's tray icons stay apart from the program's. TwoPageObjects checks that objects
 * belong to the web view that made them and go when its document is replaced or the app exits. The
 * last test checks the per-page cap on live objects.
 */
#include <fstream>

#include "commands_test_support.h"
#include "platform/codec/base64.h"
#include "platform/commands/resource_table.h"

namespace tavrin::platform::test {
namespace {

using E = Expected;

// A 1 × 1 PNG: one opaque red pixel.
const char kRedPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

class ObjectCommands : public CommandsTest {
protected:
    // Answers the JSON of a call that must succeed.
    Json ok(const std::string& key, const Json& args, const std::string& webview = "main") {
        const PageAnswer answer = call(key, args, webview);
        EXPECT_TRUE(answer.ok) << key << " " << args.dump() << ": " << answer.text;
        // A failed call yields null JSON after recording the failure, so the test goes on with
        // that value.
        return answer.ok ? Json::parse(answer.text) : Json();
    }
    std::string error(const std::string& key, const Json& args, const std::string& webview = "main") {
        const PageAnswer answer = call(key, args, webview);
        EXPECT_FALSE(answer.ok) << key << " " << args.dump() << " answered " << answer.text;
        return answer.text;
    }
    // Each pixel takes four RGBA bytes, so the list holds width × height × 4 bytes, all set to 9.
    // The answer is the new image's rid.
    uint64_t image(uint32_t width = 1, uint32_t height = 1) {
        return ok("plugin:image|new", {{"rgba", std::vector<int>(width * height * 4, 9)}, {"width", width}, {"height", height}})
            .get<uint64_t>();
    }
    // Creates a menu object from the given options and returns the rid from the answer's "rid"
    // member.
    uint64_t item(const Json& options) { return ok("plugin:menu|new", options)["rid"].get<uint64_t>(); }
    // The backend keeps a page's tray under "page-tray-" followed by its rid, so this returns null
    // once that tray is gone.
    const TrayDescription* backend_tray(uint64_t rid) {
        const auto& trays = app_.backend->trays();
        const auto it = trays.find("page-tray-" + std::to_string(rid));
        return it == trays.end() ? nullptr : &it->second;
    }
};

TEST_F(ObjectCommands, ImagesComeFromPixelsBytesAndFiles) {
    TempDir dir;
    // The PNG goes to a file for from_path, next to a file that has only a .png name, for the
    // refusal of non-image content.
    const auto png = *base64::decode(kRedPng);
    std::ofstream(dir.path() / "red.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::ofstream(dir.path() / "text.png") << "not an image";

    const std::vector<uint8_t> red = {255, 0, 0, 255};
    struct Case {
        std::string command;
        Json args;
    };
    // The same pixel arrives as a byte list, as base64 text, as PNG bytes in a list or in base64,
    // and as a file. Every form must give a 1 × 1 image whose pixels read back as red.
    const Case cases[] = {
        {"new", {{"rgba", red}, {"width", 1u}, {"height", 1u}}},
        {"new", {{"rgba", base64::encode(red)}, {"width", 1u}, {"height", 1u}}},
        {"from_bytes", {{"bytes", png}}},
        {"from_bytes", {{"bytes", kRedPng}}},
        {"from_path", {{"path", (dir.path() / "red.png").string()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump().substr(0, 60));
        const Json rid = ok("plugin:image|" + c.command, c.args);
        ASSERT_TRUE(rid.is_number_unsigned());
        EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (Json{{"width", 1u}, {"height", 1u}}));
        EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), Json(red));
    }

    const std::string missing = (dir.path() / "missing.png").string();
    // An RGBA list must hold width × height × 4 bytes, so 4 bytes for 2 × 1 fall short of 8. Each
    // item must be 0 to 255, each side at most 4096, and the area above zero. A path must be
    // absolute, readable, and a PNG or ICO image, and a rid must be a known whole number.
    const struct {
        std::string command;
        Json args;
        std::string error;
    } refused[] = {
        {"new", {{"rgba", red}, {"width", 2u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: 4 bytes for 2×1 pixels, which take 8"},
        {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: item 3 is not a whole number from 0 to 255"},
        {"new", {{"rgba", red}, {"width", 5000u}, {"height", 1u}},
         "invalid args `width` for command `new`: the image is 5000×1 pixels; at most 4096×4096 are taken"},
        {"new", {{"rgba", red}, {"width", 0u}, {"height", 1u}}, "invalid args `width` for command `new`: the image has no pixels"},
        {"new", {{"rgba", "!!!!"}, {"width", 1u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: the base64 text is malformed: Invalid symbol 33, offset 0."},
        {"new", {{"rgba", true}, {"width", 1u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: invalid type: a boolean, expected a list of bytes or a base64 text"},
        {"new", {{"width", 1u}, {"height", 1u}}, "invalid args `rgba` for command `new`: missing field `rgba`"},
        {"from_bytes", {{"bytes", std::vector<int>{1, 2, 3}}},
         "invalid args `bytes` for command `from_bytes`: not a PNG or ICO image"},
        {"from_path", {{"path", "red.png"}}, "invalid args `path` for command `from_path`: the path is not absolute"},
        {"from_path", {{"path", missing}},
         "invalid args `path` for command `from_path`: cannot open " + missing + ": No such file or directory (os error 2)"},
        {"from_path", {{"path", (dir.path() / "text.png").string()}},
         "invalid args `path` for command `from_path`: " + (dir.path() / "text.png").string() + ": not a PNG or ICO image"},
        {"size", {{"rid", 999999u}}, "invalid args `rid` for command `size`: no resource has the id 999999"},
        {"size", {{"rid", "1"}}, "invalid args `rid` for command `size`: invalid type: a string, expected a whole number of 0 or more"},
    };
    for (const auto& c : refused) expect("plugin:image|" + c.command, c.args, E::error(c.error));
}

TEST_F(ObjectCommands, MenusGatherEntriesInOrder) {
    // The entries are made up front, and their rids are how later calls refer to them. deep takes
    // an image rid as its icon.
    const uint64_t menu = item({{"kind", "Menu"}});
    const uint64_t open = item({{"kind", "MenuItem"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}});
    const uint64_t wrap = item({{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
    const uint64_t line = item({{"kind", "Separator"}});
    const uint64_t more = item({{"kind", "Submenu"}, {"id", "more"}, {"text", "More"}});
    const uint64_t deep = item({{"kind", "MenuItem"}, {"id", "deep"}, {"text", "Deep"}, {"icon", image()}});

    // append adds at the end, prepend at the start and insert before the given position. The top
    // menu ends as wrap, open, line, more, and deep goes into the submenu.
    ok("plugin:menu|append", {{"rid", menu}, {"items", {open, more}}});
    ok("plugin:menu|prepend", {{"rid", menu}, {"items", wrap}});
    ok("plugin:menu|insert", {{"rid", menu}, {"items", line}, {"position", 2u}});
    ok("plugin:menu|append", {{"rid", more}, {"items", deep}});
    // Lists the ids of the top menu's entries. The separator was made without an id and is listed
    // by its rid as text.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const Json& entry : ok("plugin:menu|items", {{"rid", menu}})) out.push_back(entry["id"]);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"wrap", "open", std::to_string(line), "more"}));
    // get finds deep inside the submenu, not only among the top entries, and answers null when no
    // entry has the id.
    EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "deep"}}), (Json{{"rid", deep}, {"id", "deep"}, {"kind", "MenuItem"}}));
    EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "none"}}), Json(nullptr));

    // Entries are shared with the page: a closed entry stays in its menu and comes back by id.
    ok("plugin:resources|close", {{"rid", open}});
    // Counting from 0 in wrap, open, line, more, position 1 is open. remove_at answers the removed
    // entry's description, and the closed rid still reads its text.
    EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 1u}}), (Json{{"rid", open}, {"id", "open"}, {"kind", "MenuItem"}}));
    EXPECT_EQ(ok("plugin:menu|text", {{"rid", open}}), "Open");
    ok("plugin:menu|remove", {{"rid", menu}, {"item", wrap}});
    EXPECT_EQ(ids(), (std::vector<std::string>{std::to_string(line), "more"}));
    // remove_at past the end answers null, while insert past the end is refused below.
    EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 9u}}), Json(nullptr));

    ok("plugin:menu|set_text", {{"rid", more}, {"text", "Later"}});
    ok("plugin:menu|set_enabled", {{"rid", more}, {"enabled", false}});
    ok("plugin:menu|set_checked", {{"rid", wrap}, {"checked", false}});
    ok("plugin:menu|set_accelerator", {{"rid", open}, {"accelerator", nullptr}});
    EXPECT_EQ(ok("plugin:menu|text", {{"rid", more}}), "Later");
    EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", more}}), false);
    EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", wrap}}), false);

    // The expected messages name resources by rid, so the rids are turned into text here.
    const std::string menu_text = std::to_string(menu), more_text = std::to_string(more), wrap_text = std::to_string(wrap);
    // By now the menu holds line and more, hence "2 entries". The cases also cover wrong kinds in
    // either role, a submenu going into itself or into a second menu, an entry not in the menu,
    // and setters for the wrong kind. The two macOS roles are refused without the "invalid args"
    // prefix.
    const struct {
        std::string command;
        Json args;
        std::string error;
    } refused[] = {
        {"new", {{"kind", "Radio"}}, "invalid args `kind` for command `new`: unknown kind `Radio`, expected Menu, Submenu, MenuItem, Check or Separator"},
        {"new", {{"kind", "MenuItem"}, {"accelerator", "Ctrl+Hyper+X"}},
         "invalid args `accelerator` for command `new`: `Hyper` of the accelerator `Ctrl+Hyper+X` is not a modifier (Ctrl, Shift, Alt, Super)"},
        {"new", {{"kind", "MenuItem"}, {"accelerator", "Ctrl+"}},
         "invalid args `accelerator` for command `new`: the accelerator `Ctrl+` has an empty part"},
        {"new", {{"kind", "MenuItem"}, {"enabled", "yes"}}, "invalid args `enabled` for command `new`: invalid type: a string, expected a boolean"},
        {"new", {{"kind", "MenuItem"}, {"items", {wrap}}}, "invalid args `items` for command `new`: only a menu or a submenu has items"},
        {"append", {{"rid", menu}, {"items", menu}}, "invalid args `items` for command `append`: the resource " + menu_text + " is a menu, not a menu item, a check item, a separator or a submenu"},
        {"append", {{"rid", more}, {"items", more}}, "invalid args `items` for command `append`: the submenu " + more_text + " cannot go into itself"},
        {"append", {{"rid", menu}, {"items", more}}, "invalid args `items` for command `append`: the submenu " + more_text + " is in a menu already; remove it first"},
        {"append", {{"rid", wrap}, {"items", open}}, "invalid args `rid` for command `append`: the resource " + wrap_text + " is a check item, not a menu or a submenu"},
        {"insert", {{"rid", menu}, {"items", wrap}, {"position", 5u}}, "invalid args `position` for command `insert`: the menu has 2 entries; 5 is past its end"},
        {"remove", {{"rid", menu}, {"item", wrap}}, "invalid args `item` for command `remove`: the menu " + menu_text + " has no entry " + wrap_text},
        {"set_checked", {{"rid", open}, {"checked", true}}, "invalid args `rid` for command `set_checked`: the resource " + std::to_string(open) + " is a menu item, not a check item"},
        {"set_text", {{"rid", line}, {"text", "x"}}, "invalid args `rid` for command `set_text`: the resource " + std::to_string(line) + " is a separator, not a menu item, a check item or a submenu"},
        {"set_as_windows_menu_for_nsapp", {{"rid", menu}}, "`set_as_windows_menu_for_nsapp` has no meaning on Linux: it names a role of the macOS application menu"},
        {"set_as_app_menu", {{"rid", menu}}, "`set_as_app_menu` has no meaning on Linux: GTK desktops have no application menu bar; show the menu with `menu|popup` or on a tray icon"},
    };
    for (const auto& c : refused) expect("plugin:menu|" + c.command, c.args, E::error(c.error));

    // A submenu taken out may go elsewhere.
    ok("plugin:menu|remove", {{"rid", menu}, {"item", more}});
    ok("plugin:menu|append", {{"rid", menu}, {"items", more}});
}

TEST_F(ObjectCommands, PopupShowsTheMenuOverTheCallingWindow) {
    const uint64_t menu = item({{"kind", "Menu"}});
    const uint64_t check = item({{"kind", "Check"}, {"id", "c"}, {"text", "C"}});
    ok("plugin:menu|append", {{"rid", menu}, {"items", check}});
    // The popup is recorded against the calling web view's window, with the menu's entries as the
    // backend holds them.
    ok("plugin:menu|popup", {{"rid", menu}});
    ASSERT_EQ(app_.backend->popups().size(), 1u);
    const auto& popup = app_.backend->popups().back();
    EXPECT_EQ(popup.window, "main");
    ASSERT_EQ(popup.menu.items.size(), 1u);
    EXPECT_EQ(popup.menu.items[0].kind, MenuItem::Kind::check);

    ok("plugin:event|listen", {{"event", "menu://event"}});
    // The click is given the backend's ids for the entry and menu. The page's event carries the
    // entry's rid and id, the menu's rid and the check state, and the item is left checked.
    app_.backend->click_menu(popup.menu.items[0].id, popup.menu.id);
    ASSERT_FALSE(app_.backend->page_events().empty());
    const auto& event = app_.backend->page_events().back();
    EXPECT_EQ(event.event, "menu://event");
    EXPECT_EQ(Json::parse(event.payload), (Json{{"rid", check}, {"id", "c"}, {"menu", menu}, {"checked", true}}));
    EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check}}), true);
}

// The tray handlers here are free functions with no captures, so they record into this global.
std::vector<std::string> g_program_events;

void program_menu_handler(AppHandle, const MenuEvent& event) { g_program_events.push_back("menu " + event.id); }
void program_icon_handler(const TrayIcon& tray, const TrayIconEvent&) { g_program_events.push_back("icon " + tray.id()); }

TEST_F(ObjectCommands, PageTraysLiveApartFromTheProgramsIcon) {
    // The program's tray takes the id "main", the same id the page's tray takes below, to show
    // that the two do not clash.
    TrayBuilder program;
    program.id = "main";
    program.tooltip = "program";
    MenuItem program_quit;
    program_quit.id = "quit";
    program_quit.text = "Quit";
    program.menu = Menu{"main", {program_quit}};
    program.menu_handler = program_menu_handler;
    program.icon_handler = program_icon_handler;
    ASSERT_TRUE(app_.handle().build_tray(program));
    // Cleared after the build so that only the clicks below count, since the global outlives each
    // test.
    g_program_events.clear();

    const uint64_t menu = item({{"kind", "Menu"}});
    const uint64_t quit = item({{"kind", "MenuItem"}, {"id", "quit"}, {"text", "Quit the page"}});
    ok("plugin:menu|append", {{"rid", menu}, {"items", quit}});
    // The page's tray gets a 2 × 2 icon and its own menu. The backend keeps it under
    // "page-tray-<rid>", apart from the program's "main".
    const Json made = ok("plugin:tray|new", {{"id", "main"}, {"tooltip", "page"}, {"menu", menu}, {"icon", image(2, 2)}});
    const uint64_t tray = made["rid"];
    EXPECT_EQ(made, (Json{{"rid", tray}, {"id", "main"}, {"kind", "Tray"}}));
    ASSERT_NE(backend_tray(tray), nullptr);
    EXPECT_EQ(backend_tray(tray)->tooltip, "page");
    EXPECT_EQ(backend_tray(tray)->icon->width, 2u);
    ASSERT_TRUE(backend_tray(tray)->menu);
    EXPECT_EQ(backend_tray(tray)->menu->items.at(0).text, "Quit the page");

    // Changes reach the backend's icon in place; the program's icon is untouched.
    ok("plugin:tray|set_tooltip", {{"rid", tray}, {"tooltip", "changed"}});
    ok("plugin:menu|set_text", {{"rid", quit}, {"text", "Leave"}});
    ok("plugin:tray|set_visible", {{"rid", tray}, {"visible", false}});
    EXPECT_EQ(backend_tray(tray)->tooltip, "changed");
    EXPECT_EQ(backend_tray(tray)->menu->items.at(0).text, "Leave");
    EXPECT_FALSE(backend_tray(tray)->visible);
    EXPECT_EQ(app_.backend->trays().at("main").tooltip, "program");
    // get_by_id looks among the page's own trays, so "main" finds the page's icon and answers the
    // same description new did.
    EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main"}}), made);
    // The template and temp-dir setters are accepted and answer null.
    EXPECT_EQ(ok("plugin:tray|set_icon_as_template", {{"rid", tray}, {"asTemplate", true}}), Json(nullptr));
    EXPECT_EQ(ok("plugin:tray|set_temp_dir_path", {{"rid", tray}, {"path", "/tmp"}}), Json(nullptr));
    // A page's tray ids are unique within that page, so a second "main" from the same page is
    // refused.
    expect("plugin:tray|new", {{"id", "main"}}, E::error("invalid args `id` for command `new`: the page has a tray icon with the id `main` already"));

    // The page hears its icon's events; the program's handlers hear none of them.
    ok("plugin:event|listen", {{"event", "tray://event"}});
    ok("plugin:event|listen", {{"event", "menu://event"}});
    TrayIconEvent click;
    // The click names the backend's id for the page tray. The page event translates it back to the
    // rid and the page's own id "main".
    click.id = "page-tray-" + std::to_string(tray);
    click.x = 3;
    click.y = 4;
    app_.backend->click_tray(click);
    app_.backend->click_menu(backend_tray(tray)->menu->items.at(0).id, backend_tray(tray)->menu->id);
    EXPECT_EQ(g_program_events, std::vector<std::string>{});
    ASSERT_EQ(app_.backend->page_events().size(), 2u);
    EXPECT_EQ(app_.backend->page_events()[0].event, "tray://event");
    const Json clicked = Json::parse(app_.backend->page_events()[0].payload);
    EXPECT_EQ(clicked["rid"], tray);
    EXPECT_EQ(clicked["id"], "main");
    // With only x and y set on the click, the event reports the left button, the up state, and the
    // position as floating point numbers.
    EXPECT_EQ(clicked["button"], "left");
    EXPECT_EQ(clicked["buttonState"], "up");
    EXPECT_EQ(clicked["position"], (Json{{"x", 3.0}, {"y", 4.0}}));
    EXPECT_EQ(Json::parse(app_.backend->page_events()[1].payload),
              (Json{{"rid", quit}, {"id", "quit"}, {"menu", menu}, {"tray", tray}}));

    // The program's own still reach the program.
    app_.backend->click_menu("quit", "main");
    TrayIconEvent program_click;
    program_click.id = "main";
    app_.backend->click_tray(program_click);
    EXPECT_EQ(g_program_events, (std::vector<std::string>{"menu quit", "icon main"}));
    // The page's event count stays at the two from the page's own clicks.
    EXPECT_EQ(app_.backend->page_events().size(), 2u);

    // Only the page's tray with this id is removed. The program's stays, and the page tray's rid
    // no longer resolves.
    ok("plugin:tray|remove_by_id", {{"id", "main"}});
    EXPECT_EQ(backend_tray(tray), nullptr);
    EXPECT_TRUE(app_.backend->trays().contains("main"));
    expect("plugin:tray|set_title", {{"rid", tray}, {"title", "x"}},
           E::error("invalid args `rid` for command `set_title`: no resource has the id " + std::to_string(tray)));
}

class TwoPageObjects : public ObjectCommands {
protected:
    // Adds a "side" window copied from the first, whose page gets the same grants, so both pages
    // can create objects.
    void SetUp() override {
        AppSettings settings = test_settings();
        WindowSettings side = settings.windows.front();
        side.label = "side";
        settings.windows.push_back(std::move(side));
        build(std::move(settings), {"side"});
    }
};

TEST_F(TwoPageObjects, APageReachesOnlyItsOwnObjectsAndLosesThemWhenItGoes) {
    const uint64_t mine = image();
    // The tray takes main's image rid as its icon, while side makes its own image and tray.
    const uint64_t tray = ok("plugin:tray|new", {{"icon", mine}})["rid"];
    const uint64_t theirs = ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1u}, {"height", 1u}}, "side").get<uint64_t>();
    const uint64_t their_tray = ok("plugin:tray|new", {{"id", "side"}}, "side")["rid"];
    // Any use of another web view's rid, whether as the target or as an argument such as the icon,
    // is refused with this reason. get_by_id does not see the other page's tray either.
    const std::string other = "the resource " + std::to_string(theirs) + " belongs to another web view";
    expect("plugin:image|size", {{"rid", theirs}}, E::error("invalid args `rid` for command `size`: " + other));
    expect("plugin:resources|close", {{"rid", theirs}}, E::error("invalid args `rid` for command `close`: " + other));
    expect("plugin:tray|set_icon", {{"rid", tray}, {"icon", theirs}}, E::error("invalid args `icon` for command `set_icon`: " + other));
    EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "side"}}), Json(nullptr));

    // A new document in "main": its objects go, "side"'s stay.
    app_.backend->commit_page("main");
    EXPECT_EQ(backend_tray(tray), nullptr);
    EXPECT_NE(backend_tray(their_tray), nullptr);
    expect("plugin:image|size", {{"rid", mine}}, E::error("invalid args `rid` for command `size`: no resource has the id " + std::to_string(mine)));
    EXPECT_EQ(ok("plugin:image|size", {{"rid", theirs}}, "side"), (Json{{"width", 1u}, {"height", 1u}}));

    // At exit everything goes.
    app_.handle().exit_cleanup();
    EXPECT_EQ(backend_tray(their_tray), nullptr);
    expect("plugin:image|size", {{"rid", theirs}}, E::error("invalid args `rid` for command `size`: no resource has the id " + std::to_string(theirs)), "side");
}

TEST_F(ObjectCommands, APageHasAtMostAThousandObjectsAlive) {
    std::vector<uint64_t> rids;
    // Fills the page up to kMaxObjectsPerPage, which the error text below states as 1000.
    for (size_t i = 0; i < commands::kMaxObjectsPerPage; ++i) rids.push_back(image());
    // The cap is shared by every kind of object, so a menu is refused as well as an image.
    const std::string full = "the page has 1000 objects already, the most it may have; close some with `resources|close`";
    expect("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1u}, {"height", 1u}}, E::error(full));
    expect("plugin:menu|new", {{"kind", "Menu"}}, E::error(full));
    // Tracing the count: closing one image leaves 999, and the menu brings it back to 1000.
    // Closing another leaves 999, and the separator brings it to 1000. Once the separator is in
    // the menu, closing its rid frees no slot, so a new separator is refused.
    ok("plugin:resources|close", {{"rid", rids.back()}});
    const uint64_t menu = item({{"kind", "Menu"}});
    // Entries a menu holds count while the page has closed their ids.
    ok("plugin:resources|close", {{"rid", rids.front()}});
    const uint64_t entry = item({{"kind", "Separator"}});
    ok("plugin:menu|append", {{"rid", menu}, {"items", entry}});
    ok("plugin:resources|close", {{"rid", entry}});
    expect("plugin:menu|new", {{"kind", "Separator"}}, E::error(full));
}

}  // namespace
}  // namespace tavrin::platform::test
