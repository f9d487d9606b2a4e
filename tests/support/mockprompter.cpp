// Answers the keyring daemon's unlock prompts for the keyring tests: gcr's mock prompter on
// the session bus it is started on, told on standard input how to answer the next prompt.
//
//   mockprompter        prints its bus name, then reads one command a line:
//     password <text>   answer the next prompt with this password
//     cancel            cancel the next prompt
//     delay <ms>        answer every later prompt this late
//     pending           print 1 when an answer is still waiting for its prompt, else 0
//
// Ends when its input ends.

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    const gchar *name = gcr_mock_prompter_start();
    if (!name) {
        fprintf(stderr, "mockprompter: cannot serve on the bus\n");
        return 1;
    }
    printf("%s\n", name);
    fflush(stdout);

    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "password ", 9) == 0)
            gcr_mock_prompter_expect_password_ok(line + 9, nullptr);
        else if (strcmp(line, "cancel") == 0)
            gcr_mock_prompter_expect_password_cancel();
        else if (strncmp(line, "delay ", 6) == 0)
            gcr_mock_prompter_set_delay_msec(static_cast<guint>(strtoul(line + 6, nullptr, 10)));
        else if (strcmp(line, "pending") == 0) {
            printf("%d\n", gcr_mock_prompter_is_expecting() ? 1 : 0);
            fflush(stdout);
        }
        else
            fprintf(stderr, "mockprompter: unknown command %s\n", line);
    }
    gcr_mock_prompter_stop();
    return 0;
}
