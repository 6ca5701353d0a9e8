not a real program
