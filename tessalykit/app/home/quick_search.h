#pragma once
// The search box over the whole program (Ctrl+K): tasks, classes, schedule
// entries, mail subjects and assistant conversations, answered as the student
// types from what the program already holds on disk (the task cache, the
// schedule, the mail list it last read, the conversation files). No site or
// server is asked, so an answer takes milliseconds and works offline.
//
// A query matches an item when every word of it (white space separated,
// case and width ignored) is found in the item's text: a task's title and
// class, a class's name, an entry's title and note, a mail's subject and
// sender, a conversation's title. Items whose title holds the whole query
// come before the others; within that, tasks, classes, entries, mail and
// conversations in that order, each kind in the order its source gives.

#include <cstddef>
#include <functional>
#include <string>

#include "tessalykit/json.h"

namespace tessalykit {

// Where the search reads (bound to the services by the assembly; tests give
// their own). Each answers a list of maps; one that throws adds nothing.
struct SearchSources {
  std::function<json()> tasks;   // task maps {task_id, class_id, class_name, title, due_at, status}
  std::function<json()> events;  // schedule entries {id, day, time, title, note}
  std::function<json()> mail;    // mail rows {uid, subject, from, date}
  std::function<json()> conversations;  // {id, title, updated}
};

class QuickSearch {
 public:
  explicit QuickSearch(SearchSources sources) : sources_(std::move(sources)) {}

  // {"results": [...]}, at most `limit` items; an empty query finds nothing.
  // An item: {kind: "task"|"class"|"event"|"mail"|"conversation", title,
  // detail (a line to tell it apart), and where it leads: class_id and task_id
  // (task), class_id (class), day and id (event), uid (mail), id
  // (conversation)}.
  json search(const std::string& query, std::size_t limit = 30) const;

 private:
  SearchSources sources_;
};

}  // namespace tessalykit
