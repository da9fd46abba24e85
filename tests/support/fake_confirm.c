/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A stand-in for the confirmation helper, bind-mounted over it inside a
 * test's root: it reads its questions to the end (and keeps them in
 * /tmp/confirm.asked), then answers with the text of /tmp/confirm.answers.N
 * for its Nth run, or of /tmp/confirm.answers when there is no such file.
 * Its runs are counted in /tmp/confirm.runs.
 */
#include <stdio.h>

static void copy(FILE *from, FILE *to) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, from)) > 0) {
        fwrite(buffer, 1, n, to);
    }
}

int main(void) {
    FILE *asked = fopen("/tmp/confirm.asked", "w");
    copy(stdin, asked != NULL ? asked : stderr);
    if (asked != NULL) fclose(asked);

    int runs = 0;
    FILE *counter = fopen("/tmp/confirm.runs", "r");
    if (counter != NULL) {
        if (fscanf(counter, "%d", &runs) != 1) runs = 0;
        fclose(counter);
    }
    ++runs;
    counter = fopen("/tmp/confirm.runs", "w");
    if (counter != NULL) {
        fprintf(counter, "%d\n", runs);
        fclose(counter);
    }
    char path[64];
    snprintf(path, sizeof path, "/tmp/confirm.answers.%d", runs);
    FILE *answers = fopen(path, "r");
    if (answers == NULL) answers = fopen("/tmp/confirm.answers", "r");
    if (answers == NULL) return 2;
    copy(answers, stdout);
    fclose(answers);
    return 0;
}
