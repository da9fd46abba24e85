/* SPDX-License-Identifier: Apache-2.0 */
/* A consumer of an installed libsnmpusers, built with pkg-config: the header
 * and its version macros compile, and the library loads and answers. It
 * calls only the hex helpers, which touch no file. */
#include <snmpusers.h>
#include <stdio.h>

int main(void) {
    char text[] = "2a";
    int count = 0;
    int digits = str2int(text);
    int converted = charstr2intstr(text, &count);
    printf("libsnmpusers %d.%d.%d (%s): str2int(\"2a\") = %d, charstr2intstr: %d byte(s)\n",
           SNMPUSERS_VERSION_MAJOR, SNMPUSERS_VERSION_MINOR, SNMPUSERS_VERSION_PATCH,
           SNMPUSERS_VERSION_STRING, digits, count);
    return digits == 42 && converted == 0 && count == 1 && (unsigned char)text[0] == 42 ? 0 : 1;
}
