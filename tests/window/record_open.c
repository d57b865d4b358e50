/* A stand-in spreadsheet application for Windows checks: registered for .xlsx in a wine prefix,
 * it writes the path the shell asked it to open, as UTF-8, into "opened.txt" beside itself. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
/* shellapi.h needs windows.h first. */
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

int wmain(void) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    wchar_t record[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, record, MAX_PATH);
    while (length > 0 && record[length - 1] != L'\\') {
        --length;
    }
    wcscpy(record + length, L"opened.txt");
    FILE* file = _wfopen(record, L"wb");
    if (file == NULL || count < 2) {
        return 1;
    }
    char text[4 * MAX_PATH];
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, arguments[1], -1, text, sizeof text, NULL, NULL);
    fwrite(text, 1, size > 0 ? (size_t)size - 1 : 0, file);
    fclose(file);
    return 0;
}
