// A signed-in page in the real shell: the clip list fetches only while its
// window is shown, and the sign-in it keeps is found again after a reload,
// also one that an earlier build kept in IndexedDB.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "korvanta/commands/window_commands.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Fills the sign-up form as typing would (React reads the native setter's
// value on the input event) and sends it: the identity stand-in makes the
// account, the harness's login_user the session, and the page goes on to the
// clip list.
void sign_up(const std::string& label) {
  wait_for_page(label);
  ASSERT_TRUE(in_page(label, "location.hash = '#/signup'; return true;").ok());
  wait_until_true(label, "return !!document.getElementById('signup-confirm');");
  auto sent = in_page(label, R"(
    const email = `idle-${Date.now()}-${Math.floor(Math.random() * 1e9)}@example.org`;
    const set = (id, value) => {
      const input = document.getElementById(id);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
      input.dispatchEvent(new Event('input', {bubbles: true}));
    };
    set('signup-name', 'Idle Tester');
    set('signup-email', email);
    set('signup-password', 'correct horse 42');
    set('signup-confirm', 'correct horse 42');
    document.querySelector('form input[type=checkbox]').click();
    await new Promise(r => setTimeout(r, 0));
    document.querySelector('form').requestSubmit();
    return true;)");
  ASSERT_TRUE(sent.ok()) << sent.error();
  wait_until_true(label, "return location.hash === '#/home' && !!document.querySelector('[aria-label=\"Sync now\"]');");
}

void set_shown(const std::string& label, bool shown) {
  on_main([&] {
    auto done = shown ? shell().show_window(label) : shell().hide_window(label);
    ASSERT_TRUE(done.ok()) << done.error();
  });
}

// Waits for a fetch by the window since the moment, up to a limit.
bool fetched_within(const std::string& label, Clock::time_point since, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!list_fetches(label, since).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(IdleList, AHiddenWindowFetchesNothingShowingItFetchesAtOnceThenEveryThreeSeconds) {
  const std::string main = "main", settings = "tags_window", popup = "selection_popup";
  set_shown(main, true);
  sign_up(main);
  ASSERT_TRUE(fetched_within(main, Clock::time_point{}, seconds(10))) << "the clip list never fetched";

  // The settings window shows the clip list too, after its "Back"; the popup
  // never does. Both share main's sign-in.
  on_main([&] {
    ASSERT_TRUE(shell().create_window(commands::tags_window_options()).ok());
    host::WindowOptions o;
    o.label = popup;
    o.url = "index.html";
    o.width = o.height = 34;
    o.visible = false;
    o.focus = false;
    ASSERT_TRUE(shell().create_window(o).ok());
  });
  wait_for_page(settings);
  wait_for_page(popup);
  set_shown(settings, true);
  wait_until_true(settings, "return !!document.querySelector('a[href=\"#/home\"]');");
  ASSERT_TRUE(in_page(settings, "location.hash = '#/home'; return true;").ok());
  const auto opened = Clock::now();
  ASSERT_TRUE(fetched_within(settings, opened, seconds(10))) << "the settings window's clip list never fetched";

  // Both hidden: a fetch already on its way may still land, then nothing.
  set_shown(main, false);
  set_shown(settings, false);
  for (const auto* label : {&main, &settings}) {
    wait_until_true(*label, "return document.visibilityState === 'hidden';");
  }
  std::this_thread::sleep_for(seconds(1));
  const auto hidden = Clock::now();
  std::this_thread::sleep_for(seconds(20));
  for (const auto* label : {&main, &settings, &popup}) {
    EXPECT_EQ(list_fetches(*label, hidden).size(), 0u) << *label << " fetched while hidden";
  }

  // Shown again: a fetch at once, then the poll goes on.
  const auto shown = Clock::now();
  set_shown(main, true);
  ASSERT_TRUE(fetched_within(main, shown, seconds(2))) << "showing main fetched nothing";
  const auto first = list_fetches(main, shown).front().at;
  std::this_thread::sleep_for(seconds(10));
  const auto after = list_fetches(main, first + std::chrono::milliseconds(500));
  EXPECT_GE(after.size(), 2u) << "main stopped polling after it was shown again";
  EXPECT_EQ(list_fetches(settings, hidden).size(), 0u) << "the hidden settings window fetched";
  EXPECT_EQ(list_fetches(popup, Clock::time_point{}).size(), 0u) << "the popup fetched";

  on_main([&] {
    EXPECT_TRUE(shell().destroy_window(settings).ok());
    EXPECT_TRUE(shell().destroy_window(popup).ok());
  });
}

// Where the identity client keeps its sign-in: the names of the local-storage
// keys and of the IndexedDB records that hold one.
constexpr const char* kWhereKept = R"(
  const local = Object.keys(localStorage).filter(k => k.startsWith('firebase:authUser:'));
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('firebaseLocalStorageDb', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('firebaseLocalStorage', {keyPath: 'fbase_key'});
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const stored = await new Promise((resolve, reject) => {
    const keys = db.transaction('firebaseLocalStorage').objectStore('firebaseLocalStorage').getAllKeys();
    keys.onsuccess = () => resolve(keys.result.filter(k => String(k).startsWith('firebase:authUser:')));
    keys.onerror = () => reject(keys.error);
  });
  db.close();
  return {local, indexedDB: stored};)";

// After a reload that the page marked beforehand: the new page shows the clip list.
void wait_until_signed_in_again(const std::string& label) {
  wait_until_true(label, "return !window.__before && document.readyState === 'complete';");
  wait_for_page(label);
  wait_until_true(label,
                  "return location.hash === '#/home' && !!document.querySelector('[aria-label=\"Sync now\"]');");
}

TEST(IdleList, ASignInKeptInIndexedDbIsFoundAfterAReloadAndMovedToLocalStorage) {
  const std::string main = "main";
  set_shown(main, true);
  sign_up(main);
  auto kept = in_page(main, kWhereKept);
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_EQ((*kept)["local"].size(), 1u) << kept->dump();
  EXPECT_EQ((*kept)["indexedDB"].size(), 0u) << kept->dump();

  // Reloaded as it is: still signed in.
  ASSERT_TRUE(in_page(main, "window.__before = true; location.reload(); return true;").ok());
  wait_until_signed_in_again(main);

  // Kept the way an earlier build kept it (the same record in IndexedDB, none
  // in local storage), then reloaded: still signed in, and the record has moved.
  auto moved = in_page(main, R"(
    const key = Object.keys(localStorage).find(k => k.startsWith('firebase:authUser:'));
    const value = JSON.parse(localStorage.getItem(key));
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('firebaseLocalStorageDb', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('firebaseLocalStorage', {keyPath: 'fbase_key'});
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('firebaseLocalStorage', 'readwrite');
      tx.objectStore('firebaseLocalStorage').put({fbase_key: key, value});
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    localStorage.removeItem(key);
    window.__before = true;
    location.reload();
    return true;)");
  ASSERT_TRUE(moved.ok()) << moved.error();
  wait_until_signed_in_again(main);
  kept = in_page(main, kWhereKept);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ((*kept)["local"].size(), 1u) << kept->dump();
  EXPECT_EQ((*kept)["indexedDB"].size(), 0u) << kept->dump();
}

}  // namespace
}  // namespace korvanta::shell::testing
