/* The baseline of the loopback benchmarks: a bare server that starts one thread per
 * connection, reads until the end of the request's headers and sends fixed bytes (the agent's
 * own reply, read from a file), then closes. Usage: http_bare_server <port> <reply file>. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char* reply;
static size_t reply_size;

static void* serve(void* arg) {
  int fd = (int)(long)arg;
  char buffer[16384];
  size_t have = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer + have, sizeof buffer - 1 - have, 0);
    if (n <= 0) break;
    have += (size_t)n;
    buffer[have] = 0;
    if (strstr(buffer, "\r\n\r\n") || have == sizeof buffer - 1) break;
  }
  size_t sent = 0;
  while (sent < reply_size) {
    ssize_t n = send(fd, reply + sent, reply_size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += (size_t)n;
  }
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = fopen(argv[2], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  reply_size = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  reply = malloc(reply_size);
  if (fread(reply, 1, reply_size, f) != reply_size) return 2;
  fclose(f);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 128) != 0) {
    perror("bind");
    return 1;
  }
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, (void*)(long)fd) != 0) {
      close(fd);
      continue;
    }
    pthread_detach(thread);
  }
}
