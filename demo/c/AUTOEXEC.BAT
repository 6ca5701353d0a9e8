@echo off
rem Nothing runs this file on Linux; it is here for its colour.
