@echo off
rem Starts Google Chrome for tovikwap: the web client, with remote debugging on
rem port 13373, in a profile of its own (Chrome 136 and later ignore the
rem debugging port on the default profile). Log in to the web client once in
rem this window; the login stays in the profile for later runs.
setlocal
set "PROFILE=%LOCALAPPDATA%\TovikWap\ChromeProfile"
set "CHROME="
for %%D in ("%ProgramFiles%" "%ProgramFiles(x86)%" "%LOCALAPPDATA%") do (
  if not defined CHROME if exist "%%~D\Google\Chrome\Application\chrome.exe" set "CHROME=%%~D\Google\Chrome\Application\chrome.exe"
)
if not defined CHROME (
  echo TovikWap.cmd: Google Chrome was not found. Install it, then run the job again.
  exit /b 1
)
if not exist "%PROFILE%" mkdir "%PROFILE%"
rem Chrome gets NUL for its standard handles: started with the handles of
rem this script, it would hold the output of the program that ran it open
rem for as long as it runs.
start "" "%CHROME%" --remote-debugging-port=13373 --user-data-dir="%PROFILE%" --no-first-run "https://web.whatsapp.com" <NUL >NUL 2>NUL
endlocal
