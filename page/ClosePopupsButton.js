// "Close popups": closes and forgets every object popup; markers, trace and search stay.
(function mountClosePopupsButton() {
  const button = menuButton('Close popups');
  button.addEventListener('click', closeObjectPopups);
  pageState.mountInMenu('tools', button);
})();
