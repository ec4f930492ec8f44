#define _GNU_SOURCE
/* A POP3 client that pipelines: after USER, PASS and STAT it writes
   RETR n / DELE n pairs in batches of `depth` commands, then reads their
   answers, and ends with QUIT. Written in C so that on a small machine the
   client does not take the processor time the servers are measured by.

   pop3_pipeline_client HOST PORT USER PASSWORD EXPECTED_COUNT DEPTH
   Prints the number of messages retrieved and deleted; exits non-zero on
   any answer that is not "+OK" or a count other than the expected one. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int peer;
static char *input;
static size_t input_size, input_start, input_end;

static void fail(const char *what) {
  fprintf(stderr, "pop3_pipeline_client: %s\n", what);
  exit(1);
}

static void fill(void) {
  if (input_start > 0) {
    memmove(input, input + input_start, input_end - input_start);
    input_end -= input_start;
    input_start = 0;
  }
  if (input_end == input_size) {
    input_size *= 2;
    input = realloc(input, input_size);
    if (!input) fail("out of memory");
  }
  ssize_t got = recv(peer, input + input_end, input_size - input_end, 0);
  if (got <= 0) fail("connection closed");
  input_end += (size_t)got;
}

/* Consumes everything up to and with `terminator`; returns the offset of
   what was consumed, valid until the next fill. */
static size_t take_until(const char *terminator) {
  size_t length = strlen(terminator);
  for (;;) {
    char *found = memmem(input + input_start, input_end - input_start, terminator, length);
    if (found) {
      size_t at = input_start;
      input_start = (size_t)(found - input) + length;
      return at;
    }
    fill();
  }
}

static void expect_ok(void) {
  size_t at = take_until("\r\n");
  if (strncmp(input + at, "+OK", 3) != 0) fail("an answer other than +OK");
}

static void send_all(const char *text, size_t length) {
  while (length > 0) {
    ssize_t put = send(peer, text, length, 0);
    if (put <= 0) fail("send failed");
    text += put;
    length -= (size_t)put;
  }
}

static void command(const char *text) {
  send_all(text, strlen(text));
  expect_ok();
}

int main(int argc, char **argv) {
  if (argc != 7) fail("usage: HOST PORT USER PASSWORD EXPECTED_COUNT DEPTH");
  const int expected = atoi(argv[5]);
  const int pairs = atoi(argv[6]) / 2 > 0 ? atoi(argv[6]) / 2 : 1;
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) fail("bad address");
  peer = socket(AF_INET, SOCK_STREAM, 0);
  if (peer < 0 || connect(peer, (struct sockaddr *)&address, sizeof address) != 0) fail("cannot connect");
  int on = 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  input_size = 1 << 18;
  input = malloc(input_size);
  if (!input) fail("out of memory");

  char line[512];
  expect_ok();  /* greeting */
  snprintf(line, sizeof line, "USER %s\r\n", argv[3]);
  command(line);
  snprintf(line, sizeof line, "PASS %s\r\n", argv[4]);
  command(line);
  send_all("STAT\r\n", 6);
  size_t at = take_until("\r\n");
  int count = 0;
  if (sscanf(input + at, "+OK %d", &count) != 1 || count != expected) fail("STAT gave another count");

  char *batch = malloc((size_t)pairs * 48);
  if (!batch) fail("out of memory");
  for (int first = 1; first <= count; first += pairs) {
    int last = first + pairs - 1 < count ? first + pairs - 1 : count;
    size_t used = 0;
    for (int n = first; n <= last; ++n) used += (size_t)sprintf(batch + used, "RETR %d\r\nDELE %d\r\n", n, n);
    send_all(batch, used);
    for (int n = first; n <= last; ++n) {
      expect_ok();
      /* The message: up to the line ".", which may come at once. */
      if (!(input_end - input_start >= 3 && memcmp(input + input_start, ".\r\n", 3) == 0)) take_until("\r\n.\r\n");
      else input_start += 3;
      expect_ok();
    }
  }
  command("QUIT\r\n");
  printf("%d\n", count);
  return 0;
}
