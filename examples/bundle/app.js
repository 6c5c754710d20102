// Greets in the page's language and shows where the skin is served from.
(function () {
  var language = (navigator.language || "en").slice(0, 2) === "de" ? "de" : "en";
  fetch("locale/" + language + ".json")
    .then(function (response) { return response.json(); })
    .then(function (texts) { document.getElementById("greeting").textContent = texts.greeting; });
  document.getElementById("address").textContent = location.origin + "/";
})();
