// A small terminal view, built for the tmux harness's own test only: follows
// a log with LogFollower from the same event loop as the keyboard, and shows
// the terminal's size, the lines that came, the last of them and the keys
// pressed. Keys: n counts, p pauses the follow, q quits, x quits with status 7.
#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "LogFollower.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  setlocale(LC_ALL, "");
  LogFollower follower;
  std::string error;
  if (follower.Add(argv[1], {}, error) < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  curs_set(0);

  long long lines = 0;
  int keys = 0;
  bool paused = false;
  std::string last, events;
  int status = -1;
  std::vector<FollowItem> items;
  while (status < 0) {
    erase();
    mvprintw(0, 0, "follow demo — счётчик строк");
    mvprintw(1, 0, "size: %dx%d", COLS, LINES);
    mvprintw(2, 0, "lines: %lld%s", lines, paused ? " (paused)" : "");
    mvprintw(3, 0, "last: %.*s", COLS > 6 ? COLS - 6 : 0, last.c_str());
    mvprintw(4, 0, "keys: %d", keys);
    mvprintw(5, 0, "events:%s", events.c_str());
    mvprintw(LINES - 1, 0, "q quit  n count  p pause");
    refresh();

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {follower.Fd(), POLLIN, 0}};
    poll(fds, paused ? 1 : 2, 1000);  // a resize interrupts it
    if (!paused && (fds[1].revents & POLLIN)) {
      items.clear();
      follower.Poll(0, items);
      for (const FollowItem& item : items) {
        if (item.kind != fkLines) {
          events += std::string(" ") + FollowKindName(item.kind);
          continue;
        }
        lines += item.lines;
        std::string text = item.text.substr(0, item.text.size() - 1);
        last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
      }
    }
    for (int ch; (ch = getch()) != ERR;) {
      if (ch == 'q') status = 0;
      if (ch == 'x') status = 7;
      if (ch == 'n') ++keys;
      if (ch == 'p') paused = !paused;
    }
  }
  endwin();
  return status;
}
