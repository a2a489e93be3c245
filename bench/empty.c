// An empty program, built as the three programs are: the cost of starting one.
int main(void) { return 0; }
