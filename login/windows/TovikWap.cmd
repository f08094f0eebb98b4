@echo off
rem Starts Google Chrome for tovikwap: the web client, with remote debugging on
rem port 13373, in a profile of its own (Chrome 136 and later ignore the
rem debugging port on the default profile). Log in to the web client once in
rem this window; the login stays in the profile for later runs.
setlocal
set "PROFILE=%LOCALAPPDATA%\TovikWap\ChromeProfile"

rem Never a second Chrome on the profile: it would hand the address to the
rem running one as a new tab, and the web client stops in the tab it had.
rem A running Chrome holds the profile's lockfile open, deleted when it
rem closes, and lets no one else delete it meanwhile: a lockfile that
rem survives del belongs to a running Chrome. One left by a crash of the
rem machine goes, and Chrome makes it anew when it starts.
del /f /q "%PROFILE%\lockfile" >NUL 2>NUL
if exist "%PROFILE%\lockfile" (
  echo TovikWap.cmd: Google Chrome already runs on the profile "%PROFILE%": nothing was started.
  exit /b 0
)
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
rem for as long as it runs. The web client must keep running at full speed
rem while its window is covered or in the background: Chrome otherwise slows
rem the timers of such a page and may stop drawing it.
start "" "%CHROME%" --remote-debugging-port=13373 --user-data-dir="%PROFILE%" --no-first-run --disable-backgrounding-occluded-windows --disable-renderer-backgrounding --disable-background-timer-throttling "https://web.whatsapp.com" <NUL >NUL 2>NUL
endlocal
