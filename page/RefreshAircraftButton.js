// "Close popups": closes and forgets every object popup; markers, trace and search stay.
(function RefreshAircraftButton() {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'menu-btn';
  button.textContent = 'Close popups';
  button.addEventListener('click', () => {
    if (typeof window.clearAllAircraft === 'function') window.clearAllAircraft();
  });
  window.mountInMenu('tools', button);
})();
