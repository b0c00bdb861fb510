// A resource library whose blob has the right magic and nothing sound after it.
extern "C" __attribute__((visibility("default"))) const unsigned char HostsimResourceBlob[] = {
    'H', 'S', 'R', 'C', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
extern "C" __attribute__((visibility("default"))) const unsigned long HostsimResourceSize =
    sizeof(HostsimResourceBlob);
