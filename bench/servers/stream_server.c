// A loopback server for the stream benchmarks: it answers from responses built in memory at
// start, so that serving costs far less CPU than any consumer it is measured against.
//
// Routes (POST, any headers, the request body is read and dropped):
//   /api/generate             an NDJSON generate stream: N records, each its own HTTP chunk;
//                             the last record says "done":true
//   /api/v2/oauth             a token: {"access_token":"...","expires_at":<far future>}
//   /api/v1/chat/completions  an event stream: N chunk events, each its own HTTP chunk, then
//                             "data: [DONE]" in a chunk of its own
//   /v1/chat/completions      the same in the chat-completions protocol's shape: a role-only
//                             chunk, N content chunks, a finish chunk, "data: [DONE]"
//   /v1/messages              the Messages API's event stream: message_start, the text block's
//                             start and a ping, N text_delta events, then the block's stop,
//                             message_delta and message_stop (data padded as the live service
//                             pads it)
//   anything else             404
//
// Every record carries one token of four characters; the tokens cycle through plain text, an
// escaped quote, a line break, a two-byte and a four-byte UTF-8 character.
//
// With -p MS the records go out one every MS milliseconds (the first at once), otherwise the
// whole response is written as fast as the client reads. Connections are served one at a time,
// each closed after its response. The server binds 127.0.0.1 on a port the system picks, writes
// the expected bodies and texts into -d DIR if given, then prints the port and a line feed. It
// ends on SIGTERM, when its parent dies, or after -t seconds (default 900) without a connection.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// One token: its JSON string form and the text it stands for.
struct token {
  const char* json;
  const char* text;
};

static const struct token tokens[] = {
    {"word", "word"},
    {"\\\"hi\\\"", "\"hi\""},
    {"a\\nb ", "a\nb "},
    {"caf\xc3\xa9", "caf\xc3\xa9"},
    {"ok\xf0\x9f\x99\x82 ", "ok\xf0\x9f\x99\x82 "},
};
#define TOKEN_COUNT (sizeof tokens / sizeof tokens[0])

// A growable byte buffer; allocation failure ends the program (it only happens at start).
struct buf {
  char* data;
  size_t len, cap;
};

static void buf_put(struct buf* b, const char* s, size_t n) {
  if (b->len + n > b->cap) {
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->len + n) cap *= 2;
    b->data = realloc(b->data, cap);
    if (!b->data) {
      perror("realloc");
      exit(1);
    }
    b->cap = cap;
  }
  memcpy(b->data + b->len, s, n);
  b->len += n;
}

static void buf_str(struct buf* b, const char* s) { buf_put(b, s, strlen(s)); }

// A response: its bytes and, for paced sending, where each piece ends.
struct response {
  struct buf bytes;
  size_t* piece_end;
  size_t pieces;
};

// Adds `payload` to `r` as one HTTP chunk and remembers the end of the piece.
static void put_chunk(struct response* r, const struct buf* payload) {
  char size[32];
  int n = snprintf(size, sizeof size, "%zx\r\n", payload->len);
  buf_put(&r->bytes, size, (size_t)n);
  buf_put(&r->bytes, payload->data, payload->len);
  buf_str(&r->bytes, "\r\n");
  r->piece_end[r->pieces++] = r->bytes.len;
}

static void finish_chunked(struct response* r) {
  buf_str(&r->bytes, "0\r\n\r\n");
  r->piece_end[r->pieces - 1] = r->bytes.len;  // the terminator goes out with the last piece
}

static const char chunked_head[] =
    "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n"
    "Connection: close\r\n\r\n";

// Builds the NDJSON stream; `body` and `text` get the decoded body and the expected text.
static void build_ndjson(struct response* r, long n, struct buf* body, struct buf* text) {
  char head[256];
  snprintf(head, sizeof head, chunked_head, "application/x-ndjson");
  buf_str(&r->bytes, head);
  r->piece_end = calloc((size_t)n + 1, sizeof(size_t));
  struct buf rec = {0};
  for (long i = 0; i < n; i++) {
    const struct token* t = &tokens[i % TOKEN_COUNT];
    rec.len = 0;
    buf_str(&rec, "{\"model\":\"m\",\"created_at\":\"2024-01-01T00:00:00Z\",\"response\":\"");
    buf_str(&rec, t->json);
    if (i + 1 < n) {
      buf_str(&rec, "\",\"done\":false}\n");
    } else {
      char tail[160];
      snprintf(tail, sizeof tail,
               "\",\"done\":true,\"context\":[1,2,3],\"total_duration\":1000000,"
               "\"eval_count\":%ld,\"eval_duration\":900000}\n",
               n);
      buf_str(&rec, tail);
    }
    put_chunk(r, &rec);
    buf_put(body, rec.data, rec.len);
    buf_str(text, t->text);
  }
  finish_chunked(r);
  free(rec.data);
}

// Builds the event stream; `body` and `text` get the decoded body and the expected text.
static void build_events(struct response* r, long n, struct buf* body, struct buf* text) {
  char head[256];
  snprintf(head, sizeof head, chunked_head, "text/event-stream");
  buf_str(&r->bytes, head);
  r->piece_end = calloc((size_t)n + 2, sizeof(size_t));
  struct buf ev = {0};
  for (long i = 0; i < n; i++) {
    const struct token* t = &tokens[i % TOKEN_COUNT];
    ev.len = 0;
    buf_str(&ev, "data: {\"choices\":[{\"delta\":{\"content\":\"");
    buf_str(&ev, t->json);
    buf_str(&ev,
            "\",\"role\":\"assistant\"},\"index\":0}],\"created\":1,"
            "\"model\":\"GigaChat:latest\",\"object\":\"chat.completion\"}\n\n");
    put_chunk(r, &ev);
    buf_put(body, ev.data, ev.len);
    buf_str(text, t->text);
  }
  ev.len = 0;
  buf_str(&ev, "data: [DONE]\n\n");
  put_chunk(r, &ev);
  buf_put(body, ev.data, ev.len);
  // [DONE] follows the last record at once, even when paced.
  r->pieces--;
  r->piece_end[r->pieces - 1] = r->bytes.len;
  finish_chunked(r);
  free(ev.data);
}

// Builds the chat-completions event stream; `body` and `text` get the decoded body and the
// expected text.
static void build_chat_events(struct response* r, long n, struct buf* body, struct buf* text) {
  static const char head_of_chunk[] =
      "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\","
      "\"created\":1727346173,\"model\":\"gpt-4o-mini\",\"system_fingerprint\":\"fp_bench\","
      "\"choices\":[{\"index\":0,\"delta\":{";
  char head[256];
  snprintf(head, sizeof head, chunked_head, "text/event-stream; charset=utf-8");
  buf_str(&r->bytes, head);
  r->piece_end = calloc((size_t)n + 3, sizeof(size_t));
  struct buf ev = {0};
  ev.len = 0;
  buf_str(&ev, head_of_chunk);
  buf_str(&ev, "\"role\":\"assistant\",\"content\":\"\"},\"logprobs\":null,"
               "\"finish_reason\":null}]}\n\n");
  put_chunk(r, &ev);
  buf_put(body, ev.data, ev.len);
  for (long i = 0; i < n; i++) {
    const struct token* t = &tokens[i % TOKEN_COUNT];
    ev.len = 0;
    buf_str(&ev, head_of_chunk);
    buf_str(&ev, "\"content\":\"");
    buf_str(&ev, t->json);
    buf_str(&ev, "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n");
    put_chunk(r, &ev);
    buf_put(body, ev.data, ev.len);
    buf_str(text, t->text);
  }
  ev.len = 0;
  buf_str(&ev, head_of_chunk);
  buf_str(&ev, "},\"logprobs\":null,\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
  put_chunk(r, &ev);
  buf_put(body, ev.data, ev.len);
  // The finish chunk and [DONE] follow the last record at once, even when paced.
  r->pieces--;
  r->piece_end[r->pieces - 1] = r->bytes.len;
  finish_chunked(r);
  free(ev.data);
}

// Builds the Messages API's event stream; `body` and `text` get the decoded body and the
// expected text.
static void build_message_events(struct response* r, long n, struct buf* body, struct buf* text) {
  char head[256];
  snprintf(head, sizeof head, chunked_head, "text/event-stream; charset=utf-8");
  buf_str(&r->bytes, head);
  r->piece_end = calloc((size_t)n + 3, sizeof(size_t));
  struct buf ev = {0};
  buf_str(&ev,
          "event: message_start\n"
          "data: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-bench\","
          "\"id\":\"msg_bench\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[],"
          "\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":10,"
          "\"output_tokens\":1}}       }\n\n"
          "event: content_block_start\n"
          "data: {\"type\":\"content_block_start\",\"index\":0,"
          "\"content_block\":{\"type\":\"text\",\"text\":\"\"}   }\n\n"
          "event: ping\ndata: {\"type\": \"ping\"}\n\n");
  put_chunk(r, &ev);
  buf_put(body, ev.data, ev.len);
  for (long i = 0; i < n; i++) {
    const struct token* t = &tokens[i % TOKEN_COUNT];
    ev.len = 0;
    buf_str(&ev,
            "event: content_block_delta\n"
            "data: {\"type\":\"content_block_delta\",\"index\":0,"
            "\"delta\":{\"type\":\"text_delta\",\"text\":\"");
    buf_str(&ev, t->json);
    buf_str(&ev, "\"}      }\n\n");
    put_chunk(r, &ev);
    buf_put(body, ev.data, ev.len);
    buf_str(text, t->text);
  }
  ev.len = 0;
  buf_str(&ev,
          "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0 }\n\n"
          "event: message_delta\n"
          "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\","
          "\"stop_sequence\":null},\"usage\":{\"output_tokens\":100}   }\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"     }\n\n");
  put_chunk(r, &ev);
  buf_put(body, ev.data, ev.len);
  // The end follows the last record at once, even when paced.
  r->pieces--;
  r->piece_end[r->pieces - 1] = r->bytes.len;
  finish_chunked(r);
  free(ev.data);
}

static void build_token(struct response* r) {
  static const char json[] =
      "{\"access_token\":\"bench-access-token\",\"expires_at\":4102444800000}";
  char head[256];
  snprintf(head, sizeof head,
           "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
           "Connection: close\r\n\r\n",
           sizeof json - 1);
  buf_str(&r->bytes, head);
  buf_str(&r->bytes, json);
  r->piece_end = calloc(1, sizeof(size_t));
  r->piece_end[r->pieces++] = r->bytes.len;
}

static void build_not_found(struct response* r) {
  buf_str(&r->bytes,
          "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
          "Connection: close\r\n\r\nnot found\n");
  r->piece_end = calloc(1, sizeof(size_t));
  r->piece_end[r->pieces++] = r->bytes.len;
}

static void write_file(const char* dir, const char* name, const struct buf* b) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(b->data ? b->data : "", 1, b->len, f) != b->len || fclose(f) != 0) {
    perror(path);
    exit(1);
  }
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static void add_ms(struct timespec* t, long ms) {
  t->tv_nsec += (ms % 1000) * 1000000L;
  t->tv_sec += ms / 1000 + t->tv_nsec / 1000000000L;
  t->tv_nsec %= 1000000000L;
}

static void send_response(int fd, const struct response* r, long pace_ms) {
  if (pace_ms <= 0) {
    write_all(fd, r->bytes.data, r->bytes.len);
    return;
  }
  struct timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  size_t start = 0;
  for (size_t i = 0; i < r->pieces; i++) {
    if (i > 0) {
      add_ms(&due, pace_ms);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
      }
    }
    if (write_all(fd, r->bytes.data + start, r->piece_end[i] - start) != 0) return;
    start = r->piece_end[i];
  }
}

// Finds `name` (with ": ") in the header block, case-insensitively; returns its value or NULL.
static const char* header_value(const char* head, const char* name) {
  size_t n = strlen(name);
  for (const char* p = strstr(head, "\r\n"); p; p = strstr(p + 2, "\r\n")) {
    if (strncasecmp(p + 2, name, n) == 0 && p[2 + n] == ':') {
      const char* v = p + 3 + n;
      while (*v == ' ' || *v == '\t') v++;
      return v;
    }
  }
  return NULL;
}

// Reads one request whole; returns its path in `path` or -1 when the client went away.
static int read_request(int fd, char* path, size_t path_size) {
  static char req[1 << 16];
  size_t len = 0;
  char* end = NULL;
  while (!end) {
    if (len == sizeof req - 1) return -1;
    ssize_t n = read(fd, req + len, sizeof req - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    len += (size_t)n;
    req[len] = 0;
    end = strstr(req, "\r\n\r\n");
  }
  *end = 0;
  size_t body_have = len - (size_t)(end + 4 - req);
  if (sscanf(req, "%*s %1023s", path) != 1) return -1;
  (void)path_size;
  const char* expect = header_value(req, "Expect");
  if (expect && strncasecmp(expect, "100-continue", 12) == 0)
    write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
  const char* te = header_value(req, "Transfer-Encoding");
  if (te && strncasecmp(te, "chunked", 7) == 0) {
    // Keep reading until the last chunk and its empty trailer have come.
    char tail[8] = {0};
    size_t keep = body_have < 5 ? body_have : 5;
    memcpy(tail, end + 4 + body_have - keep, keep);
    while (!(keep == 5 && memcmp(tail, "0\r\n\r\n", 5) == 0)) {
      char b[4096];
      ssize_t n = read(fd, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      for (ssize_t i = 0; i < n; i++) {
        if (keep == 5) memmove(tail, tail + 1, 4), keep = 4;
        tail[keep++] = b[i];
      }
    }
    return 0;
  }
  const char* cl = header_value(req, "Content-Length");
  long want = cl ? strtol(cl, NULL, 10) : 0;
  while ((long)body_have < want) {
    char b[4096];
    ssize_t n = read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    body_have += (size_t)n;
  }
  return 0;
}

static void usage(void) {
  fprintf(stderr, "usage: stream_server -n RECORDS [-p PACE_MS] [-d DIR] [-t IDLE_SECONDS]\n");
  exit(2);
}

int main(int argc, char** argv) {
  long n = -1, pace_ms = 0, idle_s = 900;
  const char* dir = NULL;
  for (int opt; (opt = getopt(argc, argv, "n:p:d:t:")) != -1;) {
    switch (opt) {
      case 'n':
        n = strtol(optarg, NULL, 10);
        break;
      case 'p':
        pace_ms = strtol(optarg, NULL, 10);
        break;
      case 'd':
        dir = optarg;
        break;
      case 't':
        idle_s = strtol(optarg, NULL, 10);
        break;
      default:
        usage();
    }
  }
  if (n < 1) usage();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);

  struct response ndjson = {0}, events = {0}, chat = {0}, messages = {0}, token = {0},
                  missing = {0};
  struct buf nd_body = {0}, nd_text = {0}, ev_body = {0}, ev_text = {0};
  struct buf chat_body = {0}, chat_text = {0}, msg_body = {0}, msg_text = {0};
  build_ndjson(&ndjson, n, &nd_body, &nd_text);
  build_events(&events, n, &ev_body, &ev_text);
  build_chat_events(&chat, n, &chat_body, &chat_text);
  build_message_events(&messages, n, &msg_body, &msg_text);
  build_token(&token);
  build_not_found(&missing);
  if (dir) {
    write_file(dir, "ollama.body", &nd_body);
    write_file(dir, "ollama.text", &nd_text);
    write_file(dir, "sse.body", &ev_body);
    write_file(dir, "sse.text", &ev_text);
    write_file(dir, "openai.body", &chat_body);
    write_file(dir, "openai.text", &chat_text);
    write_file(dir, "anthropic.body", &msg_body);
    write_file(dir, "anthropic.text", &msg_text);
  }

  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = 0};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof addr;
  if (ls < 0 || bind(ls, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 16) != 0 ||
      getsockname(ls, (struct sockaddr*)&addr, &alen) != 0) {
    perror("listen");
    return 1;
  }
  printf("%d\n", ntohs(addr.sin_port));
  fflush(stdout);

  for (;;) {
    alarm((unsigned)idle_s);  // SIGALRM ends an idle server
    int fd = accept(ls, NULL, NULL);
    if (fd < 0) {
      if (errno == EINTR) continue;
      perror("accept");
      return 1;
    }
    alarm(0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char path[1024];
    if (read_request(fd, path, sizeof path) == 0) {
      const struct response* r = &missing;
      if (strcmp(path, "/api/generate") == 0)
        r = &ndjson;
      else if (strcmp(path, "/api/v2/oauth") == 0)
        r = &token;
      else if (strcmp(path, "/api/v1/chat/completions") == 0)
        r = &events;
      else if (strcmp(path, "/v1/chat/completions") == 0)
        r = &chat;
      else if (strcmp(path, "/v1/messages") == 0)
        r = &messages;
      send_response(fd, r, r == &token || r == &missing ? 0 : pace_ms);
    }
    close(fd);
  }
}
