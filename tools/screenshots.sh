#!/usr/bin/env bash
# Takes screenshots of the program's windows under a virtual X server into
# docs/screenshots/: the main window at start (the program itself), then the
# main, information and about windows with a picture (driven by the GUI
# test program's screenshot tour), the quit and replace questions, the open
# dialog and the help's main-window page, the result's size, the save under
# a maximum size (menu, size box, message) and a picture of each format read
# through its library; the batch window's progress strip during and after a
# run and its "Plus" menu (under openbox, a window manager as users have);
# then the main window on a screen scaled by two.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/docs/screenshots"
mkdir -p "$out"
[ -x build/bin/veloximag ] && [ -x build/bin/vx_gui_tests ] || tools/build.sh
screen="-screen 0 1280x1024x24"

# The program as it starts.
xvfb-run -a -s "$screen" bash -c '
  build/bin/veloximag & pid=$!
  sleep 2
  import -window root -crop 774x572+253+226 +repage "$0/startup.png"
  kill $pid' "$out"

# The windows with a picture loaded.
xvfb-run -a -s "$screen" env QT_QPA_PLATFORM=xcb VX_SHOT_DIR="$out" \
  build/bin/vx_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*ScreenshotTour*' --gtest_brief=1

# The progress strip of a batch run, under a window manager.
xvfb-run -a -s "$screen" bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  env QT_QPA_PLATFORM=xcb VX_SHOT_DIR="$0" build/bin/vx_gui_tests --gtest_also_run_disabled_tests \
    --gtest_filter="*ScreenshotProgressStrip*" --gtest_brief=1
  kill $wm' "$out"

# The compare window at fit, 100 % and 400 % (split line, map of the
# differences), under a window manager.
xvfb-run -a -s "$screen" bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  env QT_QPA_PLATFORM=xcb VX_SHOT_DIR="$0" build/bin/vx_gui_tests --gtest_also_run_disabled_tests \
    --gtest_filter="*ScreenshotCompare*" --gtest_brief=1
  kill $wm' "$out"

# A screen scaled by two.
xvfb-run -a -s "-screen 0 1800x1300x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 VX_SHOT_DIR="$out" \
  build/bin/vx_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*ScreenshotAtScale2*' --gtest_brief=1
ls -1 "$out"
