/* A helper of the tests: prints its arguments, one a line, "arg: ARGUMENT", then the descriptors
   it was started with, one a line, "N -> target", leaving out the one it reads them through. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) printf("arg: %s\n", argv[i]);
  DIR* folder = opendir("/proc/self/fd");
  if (folder == NULL) return 1;
  const int own = dirfd(folder);
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    char link[300], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    printf("%s -> %s\n", entry->d_name, target);
  }
  closedir(folder);
  return 0;
}
